/*
 * Turns raw error details into stable keys that carry no identifying text. scrub() runs seven
 * regex replacements in a fixed order. normalizeMessage() builds a lowercase, whitespace-collapsed
 * template from scrub's output. computeFrameDigest(), fingerprint() and computeDailyToken() all
 * hash through sha256Prefix(). The patterns are function-local statics that are compiled on first
 * use and only read afterwards. Changing a pattern, its order or a '|' separator therefore changes
 * every digest and fingerprint built from them.
 */
#include "ErrorFirehoseNormalizer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRegularExpression>

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace {
struct Replacement {
    QRegularExpression pattern;
    QString placeholder;
};

// ICU's \d, \s and \b are Unicode-aware; Qt's PCRE2 needs the option for the same.
QRegularExpression unicodePattern(const QString &pattern)
{
    QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    expression.optimize();
    return expression;
}

// Compiled once; QRegularExpression is safe to share between threads for matching.
const std::array<Replacement, 7> &replacements()
{
    // Order matters: the specific shapes run before the broad hex and number rules, which would
    // otherwise split them. A UUID's first group is eight hex characters, so running the hex rule
    // first would leave fragments. For the same reason, a number of eight or more digits becomes
    // <hex>, not <n>. Only runs of four to seven digits reach the <n> rule.
    static const std::array<Replacement, 7> table = {{
        {unicodePattern(QStringLiteral(R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})")), QStringLiteral("<email>")},
        {unicodePattern(QStringLiteral(R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)")),
         QStringLiteral("<ts>")},
        {unicodePattern(QStringLiteral(
             R"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})")),
         QStringLiteral("<uuid>")},
        {unicodePattern(QStringLiteral(R"(ta_[0-9a-zA-Z-]+)")), QStringLiteral("<ta_id>")},
        {unicodePattern(QStringLiteral(R"((?:[A-Za-z]:[\\\/]|\\\\|\/)[^\s,;\"'<>]+)")), QStringLiteral("<path>")},
        {unicodePattern(QStringLiteral(R"(\b[0-9a-fA-F]{8,}\b)")), QStringLiteral("<hex>")},
        {unicodePattern(QStringLiteral(R"(\b\d{4,}\b)")), QStringLiteral("<n>")},
    }};
    return table;
}

const QRegularExpression &whiteSpaceRun()
{
    static const QRegularExpression expression = unicodePattern(QStringLiteral(R"(\s+)"));
    return expression;
}

const QRegularExpression &frameArrow()
{
    static const QRegularExpression expression = unicodePattern(QStringLiteral(R"(\s*->.+)"));
    return expression;
}

const QRegularExpression &frameArguments()
{
    static const QRegularExpression expression = unicodePattern(QStringLiteral(R"(\(.*\))"));
    return expression;
}

// Spaces and tabs only: other white space is part of the text.
QString trimSpacesAndTabs(const QString &text)
{
    // Example: tab, space, "a", space, newline, space gives "a", space, newline, because the
    // newline stops the trim at the end.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}
} // namespace

QString ErrorFirehoseNormalizer::typeName(const std::type_info &type)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    // A failed demangle (non-zero status or null) falls back to the raw implementation name, which
    // is then cut the same way.
    QString name = status == 0 && demangled ? QString::fromUtf8(demangled.get()) : QString::fromLatin1(type.name());
    // Template arguments may hold "::" of their own; the type's own name is before them.
    const qsizetype angle = name.indexOf(u'<');
    const qsizetype searchEnd = angle >= 0 ? angle : name.size();
    // Example: "ns::Box<ns::Item>" is searched only before '<' and gives "Box<ns::Item>". A name
    // without "::" is returned whole.
    const qsizetype colons = name.lastIndexOf(QStringLiteral("::"), searchEnd - 1);
    return colons >= 0 ? name.mid(colons + 2) : name;
}

QString ErrorFirehoseNormalizer::scrub(const QString &text)
{
    QString result = text;
    for (const Replacement &replacement : replacements())
        result.replace(replacement.pattern, replacement.placeholder);
    return result;
}

QString ErrorFirehoseNormalizer::normalizeMessage(const QString &message, const std::optional<QString> &exceptionType)
{
    const QString lowered = scrub(message).toLower();
    // Scrubs, lowercases, then collapses every white-space run to one space and drops leading and
    // trailing ones.
    const QString joined = lowered.split(whiteSpaceRun(), Qt::SkipEmptyParts).join(u' ');
    // A template of eight or more characters stands alone. A shorter one gets the exception type
    // appended after a space, with the type's case kept: "Timeout" with "NetError" gives "timeout
    // NetError". Without a usable type, an empty template falls back to the lowercased original.
    if (joined.size() >= 8)
        return joined;
    if (!exceptionType || exceptionType->isEmpty())
        return joined.isEmpty() ? message.toLower() : joined;
    // Trimming removes the joining space when the template is empty, leaving just the type.
    return trimSpacesAndTabs(joined + u' ' + *exceptionType);
}

QString ErrorFirehoseNormalizer::computeFrameDigest(const QStringList &frames)
{
    QStringList cleaned;
    // Only the first three frames count. Fewer frames are used as they are, and an empty list
    // hashes the empty string.
    for (const QString &frame : frames.mid(0, 3)) {
        QString text = frame;
        // Example: "Foo::bar(int) -> 0x1f" loses the arrow tail, then the greedy outermost
        // parenthesised span, and becomes "foo::bar".
        text.remove(frameArrow());
        text.remove(frameArguments());
        cleaned.append(trimSpacesAndTabs(text).toLower());
    }
    return sha256Prefix(cleaned.join(u'|'), 12);
}

QString ErrorFirehoseNormalizer::fingerprint(const QString &appSlug, const QString &platform, const QString &severity,
                                             const QString &category, const QString &messageTemplate,
                                             const std::optional<QString> &frameDigest)
{
    // An absent frame digest hashes the same as an empty one.
    const QString text = appSlug + u'|' + platform + u'|' + severity + u'|' + category + u'|' + messageTemplate + u'|'
        + frameDigest.value_or(QString());
    return sha256Prefix(text, 16);
}

QString ErrorFirehoseNormalizer::utcDateString(const QDate &utcDate)
{
    return utcDate.toString(QStringLiteral("yyyy-MM-dd"));
}

QString ErrorFirehoseNormalizer::utcDateString()
{
    return utcDateString(QDateTime::currentDateTimeUtc().date());
}

QString ErrorFirehoseNormalizer::computeDailyToken(const QString &installId, const QDate &utcDate)
{
    // The UTC date is part of the hashed text, so one install's token changes from one UTC day to
    // the next.
    return sha256Prefix(installId + u'|' + utcDateString(utcDate) + QStringLiteral("|kestal-crumbs-v3"), 16);
}

QString ErrorFirehoseNormalizer::computeDailyToken(const QString &installId)
{
    return computeDailyToken(installId, QDateTime::currentDateTimeUtc().date());
}

QString ErrorFirehoseNormalizer::sha256Prefix(const QString &text, int count)
{
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
    // toHex() gives lowercase hex, and a count above 64 yields all 64 characters.
    return QString::fromLatin1(digest.toHex().left(count));
}
