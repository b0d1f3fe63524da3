// The first text on which the respelled rule and the rule as written differ, with
// both answers; empty when none.
function firstDifference(table, rule) {
    var tuned = marked.Lexer.rules[table].gfm[rule];
    var written = __asWritten.Lexer.rules[table].gfm[rule];
    // The text rule's one intended change: a run of text goes on past a "<" that
    // starts no tag or address (marked joins the two runs it made there anyway).
    if (table === 'inline' && rule === 'text') {
        written = new written.constructor(written.source.replace('(?=[\\\\<!\\[`*~_]',
            "(?=[\\\\!\\[`*~_]|<[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]"), written.flags);
    }
    var pieces = ['a', 'b', 'x', 'h', 'w', '.', ' ', '  ', '   ', '    ', '\t', '\n', '\n', '\n\n', '  \n', '\r', '\u2028',
        '\u00a0', '\u00e9', '\u65e5', '@', 'a@b', 'x@y.org', '_', '*', '**', '`', '```', '~', '~~~', '!', '[', ']', '\\', '(',
        ')', '"', "'", ':', '<', '<a', '< ', '</p>', '<div>', '<!--', '-->', '>', '> ', '#', '# ', '=', '===', '-', '---',
        '- ', '* ', '+ ', '1. ', '1) ', '|', '| a |', '|---|', ':-:', '&', '&amp;', 'http://', 'https://', 'ftp://', 'www.',
        '[a]', '[a]:', '](u)', '(u "t")', '[^n]', '$', '$$', '***', '___'];
    var seed = 20261213;
    function below(n) { seed = (seed * 1103515245 + 12345) & 0x7fffffff; return seed % n; }
    function text(count) { var s = ''; for (var i = 0; i < count; ++i) s += pieces[below(pieces.length)]; return s; }
    function answer(re, s) {
        re.lastIndex = 0;
        var m = re.exec(s);
        return m === null ? null : { at: m.index, groups: Array.prototype.slice.call(m) };
    }
    // Shapes the loops treat apart: a text opening or ending at a line end, an address
    // after a run of marks, two spaces before a line end, a lone "@".
    var edges = ['', '\n', '\n===\n', '\n---', 'a\n===', 'a\n\n===', 'a\n  \n', 'a  \n', 'a\n', 'x*y_z@w.org b',
        ' a@b', 'a @ b', '@@x@', 'ab  \n  \nc', '<a@b.c>', '< b@c', 'www.a http://b ftp://c', 'a\rb\n===', 'a\u2028\n==='];
    for (var i = 0; i < 20000 + edges.length; ++i) {
        var s = i < edges.length ? edges[i] : text(1 + below(i % 10 === 0 ? 120 : 24));
        var a = JSON.stringify(answer(tuned, s)), b = JSON.stringify(answer(written, s));
        if (a !== b) return JSON.stringify(s) + ': respelled ' + a + ', as written ' + b;
    }
    return '';
}
