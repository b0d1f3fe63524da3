// Footnotes: "[^id]" references numbered by first use, "[^id]: text" lines as
// one-line definitions, and a list of the referenced notes after the body.
(function () {
    var definitions = new Map();
    var order = [];
    var numbers = new Map();
    var references = 0;

    function reset() {
        definitions = new Map();
        order = [];
        numbers = new Map();
        references = 0;
    }

    function numberFor(id) {
        if (!numbers.has(id)) {
            order.push(id);
            numbers.set(id, order.length);
        }
        return numbers.get(id);
    }

    var DEFINITION = /^\[\^([^\]\s]+)\]:\s?(.*)$/;
    var DEFINITION_START = /(?:^|\n)\[\^/;
    var ID_END = /[\]\s]/g;

    // A reference "[^id]" at the start of `src`: the id runs to the first "]" or
    // white space after "[^". Every "[^" of a run like "[^a[^a[^a" ends its id at
    // the same place, and marked asks at each of them, so the place is kept for one
    // run of marked's inline lexer (one `tokens` list), in which `src` only ever
    // loses its front: a long run costs one search, not one per "[^".
    var idEnds = new WeakMap();
    function reference(src, tokens) {
        if (src.charCodeAt(0) !== 91 || src.charCodeAt(1) !== 94) return undefined;
        var kept = tokens instanceof Object ? idEnds.get(tokens) : undefined;
        var end = kept && src.length <= kept.length ? kept.end - (kept.length - src.length) : -1;
        if (end < 2) {
            ID_END.lastIndex = 2;
            var found = ID_END.exec(src);
            end = found ? found.index : src.length;
            if (tokens instanceof Object) idEnds.set(tokens, { length: src.length, end: end });
        }
        if (end === 2 || end >= src.length || src.charCodeAt(end) !== 93) return undefined;
        return { type: 'footnoteRef', raw: src.slice(0, end + 1), id: src.slice(2, end) };
    }

    function referenceStart(src) {
        var at = src.indexOf('[^');
        return at < 0 ? undefined : at;
    }
    // The first place at or after the start of `src`, so the answer holds for
    // every later start before it (the render's set-up keeps it that long).
    referenceStart.searchesForward = true;

    function referenceHTML(id) {
        var n = numberFor(id);
        ++references;
        return '<sup class="footnote-ref"><a id="fnref-' + n + '" href="#fn-' + n + '">' + n + '</a></sup>';
    }

    // For a caller that renders a long text in pieces and keeps them: while `mark` is
    // a string, a reference renders as mark + id + mark, to be numbered by
    // `referenceHTML` once the pieces stand in the text's order; the caller lists the
    // notes itself.
    var pieces = globalThis.__sorvaneFootnotes = {
        mark: null,
        referenceHTML: referenceHTML,
        // The ids referred to, in the order of their numbers.
        order: function () { return order.slice(); }
    };

    marked.use({
        hooks: {
            preprocess: function (markdown) {
                reset();
                // Only a line opening with "[^" can be a definition.
                if (!DEFINITION_START.test(markdown)) return markdown;
                var kept = [];
                var lines = markdown.split('\n');
                for (var i = 0; i < lines.length; ++i) {
                    var m = DEFINITION.exec(lines[i]);
                    if (m) definitions.set(m[1], m[2]);
                    else kept.push(lines[i]);
                }
                return kept.join('\n');
            },
            postprocess: function (html) {
                // The ids behind the numbers and how many references were written,
                // for a caller that renders a text in blocks and numbers the notes
                // over all of them. The inline parses below end first, so the outer
                // parse writes last.
                if (order.length === 0) {
                    globalThis.__sorvaneFootnoteIds = [];
                    globalThis.__sorvaneFootnoteReferences = 0;
                    return html;
                }
                // The inline parse below runs the preprocess hook again, which
                // clears the state; work from a copy.
                var ids = order.slice();
                var written = references;
                // That caller lists the notes once, after the last block.
                if (globalThis.__sorvaneFootnoteListLater === true) {
                    globalThis.__sorvaneFootnoteIds = ids;
                    globalThis.__sorvaneFootnoteReferences = written;
                    return html;
                }
                var defs = definitions;
                var nums = numbers;
                var items = '';
                for (var i = 0; i < ids.length; ++i) {
                    var n = nums.get(ids[i]);
                    var text = defs.has(ids[i]) ? marked.parseInline(defs.get(ids[i])) : '';
                    items += '<li id="fn-' + n + '">' + text + ' <a href="#fnref-' + n
                        + '" class="footnote-backref">\u21a9</a></li>\n';
                }
                globalThis.__sorvaneFootnoteIds = ids;
                globalThis.__sorvaneFootnoteReferences = written;
                return html + '<section class="footnotes">\n<ol>\n' + items + '</ol>\n</section>\n';
            }
        },
        extensions: [{
            name: 'footnoteRef',
            level: 'inline',
            start: referenceStart,
            tokenizer: reference,
            renderer: function (token) {
                return pieces.mark !== null ? pieces.mark + token.id + pieces.mark : referenceHTML(token.id);
            }
        }]
    });
})();
