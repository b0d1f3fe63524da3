// One block of a long text that the app renders block by block: rendered without the
// footnote list (the app lists the notes once, after the last block), and telling
// whether marked's lexer ends it in a state the next block would start in: inside a
// link or a pre, code, kbd or script element that inline HTML opened and left open.
// Such a block cannot be rendered apart from the text after it.
(function () {
    var lexerAfterBlock = null;

    marked.use({
        hooks: {
            // Marked's own block lexer, keeping the lexer so its state can be read.
            provideLexer: function () {
                if (!this.block || globalThis.__sorvaneFootnoteListLater !== true) return false;
                return function (src, options) {
                    var lexer = new marked.Lexer(options);
                    var tokens = lexer.lex(src);
                    lexerAfterBlock = lexer;
                    return tokens;
                };
            }
        }
    });

    globalThis.__sorvaneRenderBlock = function (md) {
        globalThis.__sorvaneFootnoteListLater = true;
        lexerAfterBlock = null;
        try {
            var html = marked.parse(md);
            var state = lexerAfterBlock ? lexerAfterBlock.state : null;
            globalThis.__sorvaneBlockLeavesState = !state || state.inLink === true || state.inRawBlock === true;
            return html;
        } finally {
            globalThis.__sorvaneFootnoteListLater = false;
            lexerAfterBlock = null;
        }
    };
})();
