/*
 * Declares the account record with its JSON conversion, its equality and a Qt hash that agrees
 * with that equality.
 */
#pragma once

#include "records/TolvernAccountID.h"
#include "records/TolvernProvider.h"

#include <QList>
#include <QString>

#include <optional>

class TolvernJSONValue;
class TolvernJSONWriter;

// A signed-in account: identifier, primary e-mail and, when known, its providers.
struct TolvernAccount
{
    TolvernAccountID tolvernAccountId;
    QString emailPrimary;
    // nullopt means the providers are not known, which is kept distinct from a known empty list.
    std::optional<QList<TolvernProvider>> providers;

    static TolvernAccount fromJSON(const TolvernJSONValue &json);
    void toJSON(TolvernJSONWriter &writer) const;

    bool operator==(const TolvernAccount &other) const;
    bool operator!=(const TolvernAccount &other) const { return !(*this == other); }
};

size_t qHash(const TolvernAccount &account, size_t seed = 0);
