/*
 * Maps raw file-name bytes to a QString and back without loss. decode keeps each well-formed UTF-8
 * sequence as text and turns every other byte into one private character, and encode turns those
 * characters back into their bytes. sequenceLength alone judges what is well-formed. For example,
 * the bytes 61 FF 62 decode to "a", U+10FCFF, "b" and encode back to 61 FF 62.
 */
#include "FileName.h"

namespace FileName {

namespace {

constexpr char32_t firstStandIn = 0x10FC80;
constexpr char32_t lastStandIn = firstStandIn + 0x7F;

bool isStandIn(char32_t c)
{
    return c >= firstStandIn && c <= lastStandIn;
}

// Length of the well-formed UTF-8 sequence at bytes[i] (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the byte there does not start one.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype i, char32_t *codePoint)
{
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    // Every ASCII byte is a sequence of its own, so only bytes 0x80 and up can become private
    // characters.
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    qsizetype length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // overlong
        if (lead == 0xED)
            high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // overlong
        if (lead == 0xF4)
            high = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + length > bytes.size())
        return 0;
    for (qsizetype k = 1; k < length; ++k) {
        const unsigned char c = at(i + k);
        // Only the second byte has a narrowed range; E0 9F 80 is refused because 9F is below A0,
        // so each of its three bytes becomes a private character.
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF))
            return 0;
        value = (value << 6) | (c & 0x3F);
    }
    // The stand-ins stand for raw bytes only; a name that really holds one is taken
    // byte by byte, so that no two names decode to the same text.
    if (isStandIn(value))
        return 0;
    *codePoint = value;
    return length;
}

QByteArray encodeWithStandIns(const QString &name)
{
    QByteArray out;
    out.reserve(name.size() * 3);
    qsizetype runStart = 0;
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size;) {
        // Only a full surrogate pair can be a private character; everything else stays in the run
        // that toUtf8 converts in one piece.
        if (name.at(i).isHighSurrogate() && i + 1 < size && name.at(i + 1).isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            if (isStandIn(c)) {
                out += QStringView(name).sliced(runStart, i - runStart).toUtf8();
                // The offset is at most 0x7F, so setting the top bit gives back a byte from 0x80
                // to 0xFF.
                out += static_cast<char>(0x80 | (c - firstStandIn));
                i += 2;
                runStart = i;
                continue;
            }
            i += 2;
            continue;
        }
        ++i;
    }
    out += QStringView(name).sliced(runStart).toUtf8();
    return out;
}

} // namespace

QString decode(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    qsizetype runStart = 0;
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        char32_t c = 0;
        const qsizetype length = sequenceLength(bytes, i, &c);
        if (length > 0) {
            i += length;
            continue;
        }
        // The valid run before the bad byte is converted in one piece, and then the byte is added
        // as its private character.
        out += QString::fromUtf8(bytes.sliced(runStart, i - runStart));
        const char32_t standIn = firstStandIn + (static_cast<unsigned char>(bytes[i]) & 0x7F);
        out += QChar::highSurrogate(standIn);
        out += QChar::lowSurrogate(standIn);
        ++i;
        runStart = i;
    }
    out += QString::fromUtf8(bytes.sliced(runStart));
    return out;
}

QByteArray encode(const QString &name)
{
    return encodeWithStandIns(name);
}

QString display(const QString &name)
{
    QString out;
    out.reserve(name.size());
    const qsizetype size = name.size();
    for (qsizetype i = 0; i < size; ++i) {
        // Each private character becomes a single U+FFFD, while other characters, lone surrogates
        // included, are copied as they are.
        if (name.at(i).isHighSurrogate() && i + 1 < size && name.at(i + 1).isLowSurrogate()
            && isStandIn(QChar::surrogateToUcs4(name.at(i), name.at(i + 1)))) {
            out += QChar(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        out += name.at(i);
    }
    return out;
}

bool qtCanSpell(const QString &name)
{
    // The two are equal only when display() changed nothing, meaning the name holds no private
    // character.
    return display(name) == name;
}

} // namespace FileName
