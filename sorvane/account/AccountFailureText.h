#pragma once

#include <QString>

#include <exception>

// What a person reads when sign-in or the account fails, and the short reason the
// "auth_failed" event carries. The one place that decides both: the sign-in window,
// the Account tab and any alert show message(); the details go to the diagnostic log.
namespace AccountFailureText {

inline constexpr const char *openFailed = "Could not open sign-in. Please try again.";
inline constexpr const char *tryAgain = "Sign-in failed. Please try again.";
// Follows the library's own keyring text, which names the status.
inline constexpr const char *keyringHelp = "sorv.ane keeps your sign-in in the system keyring and couldn't use it. "
                                           "Start or unlock your keyring, then try again.";
// The most of an auth server's own words that a message shows.
inline constexpr int serverWordsLimit = 160;

// What a person can act on: the library's fixed text where it is one (for the keyring,
// with how to fix it after it), else "failed, try again", "cancelled" or "can't reach
// the network". An auth server's error reply (one that carried the pending request's
// state) keeps its error word and its own words, shortened. Never a URL, an address or
// a state of the flow; the only number is the keyring's status in the library's text.
QString message(const std::exception &error);

// "<domain>:<code>": the OAuth client's error domain and code, else "TolvernError:"
// and the case (with its status or the library's reason word where it has one), else
// "exception:" and the type. Stable across runs and free of anything the user or a
// server wrote.
QString analyticsReason(const std::exception &error);

} // namespace AccountFailureText
