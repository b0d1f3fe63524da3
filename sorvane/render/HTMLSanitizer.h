#pragma once

#include <QString>

// Allow-list pass over rendered HTML: parses tags the way the browser's
// tokenizer does and writes back only known-harmless elements with
// known-harmless attributes, link targets kept unless they run script or
// carry a page (javascript:, vbscript:, data: outside pictures). Text
// between tags is kept as it is; a "<" that starts no tag becomes "&lt;", so
// the output holds no markup but the tags written here.
class HTMLSanitizer
{
public:
    HTMLSanitizer() = delete;

    // `readToEnd`, when given, tells whether some markup ran into the end of the input
    // (a cut-off tag or comment, an element dropped up to an end tag that is missing):
    // then text after the input could have changed how it was cleaned.
    static QString clean(const QString &html, bool *readToEnd = nullptr);

    // True when a link or image address (attribute text, entities not yet
    // decoded) may stay: any but javascript:, vbscript: and data:, read as the
    // browser reads the scheme; forImage also accepts data:image/ addresses.
    static bool isSafeURL(const QString &attributeValue, bool forImage);

    // The length of the scheme an address (as the URL parser reads it: references
    // decoded, blanks trimmed) starts with; 0 without one: it is then relative to the
    // page's place.
    static qsizetype schemeLength(QStringView address);
};
