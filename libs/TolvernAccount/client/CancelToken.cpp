/*
 * Builds cancellable tokens over shared state and cancels them at most once.
 */
#include "CancelToken.h"

CancelToken CancelToken::create()
{
    CancelToken token;
    token.m_state = std::make_shared<CancelTokenState>();
    return token;
}

void CancelToken::cancel() const
{
    // exchange returns the previous flag, so only the first cancel emits; a default token has no
    // state and ignores cancel.
    if (m_state && !m_state->cancelled.exchange(true))
        Q_EMIT m_state->wasCancelled();
}

void CancelToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}
