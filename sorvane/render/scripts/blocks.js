// Long texts render in chunks, each chunk's HTML kept for the next render, so an edit
// renders again only the chunk it touched; the result is marked.parse's, byte for
// byte. Marked's own block lexer reads the whole text, so every line, fence, HTML
// block, list item and link definition is read as the whole render reads it, and the
// chunks are runs of its top-level tokens. The inline lexer and the parser then run
// chunk by chunk in the text's order: every chunk sees the whole text's link
// definitions and the lexer state (inside a link or a raw pre, code or script
// element) the chunks before it left. A chunk is kept under its text, that state, the
// definitions when it can use any, and the kind of token after it.
//
// The footnote references are numbered over the whole text; the footnote list is the
// app's to add (__sorvaneFootnoteIds holds the ids in the order of their numbers).
//
// The app gives each chunk its own budget of CPU time through three functions it
// defines: __sorvaneChunkStarts(text) before a chunk, __sorvaneChunkOver() after it
// (true when it went past its budget) and __sorvaneOverBudgetHTML(text), what a chunk
// over its budget shows. A chunk the app stops on the way is marked over its budget
// by `resume`, which goes on with the next one. A chunk marked throws on shows as
// __sorvaneUnreadableHTML(text) has it, and the render goes on.
(function () {
    'use strict';

    // A heading starts a chunk once the chunk before it holds this much text; other
    // tokens start one past SOME_TEXT when their own text says so, so an edit moves
    // no later cut, and always past MOST_TEXT.
    var HEADING_CUT = 512;
    var SOME_TEXT = 8 * 1024;
    var MOST_TEXT = 64 * 1024;
    // What the kept chunks may hold, in UTF-16 units of their keys and HTML.
    var CACHE_LIMIT = 24 * 1024 * 1024;

    var cache = new Map();
    var cacheCost = 0;
    // The definitions of the last render; a change starts a new generation.
    var linksText = null;
    var linksGeneration = 0;
    var run = null;
    var mark = '\u0000note' + Math.random().toString(36).slice(2) + '\u0000';
    var notes = globalThis.__sorvaneFootnotes;

    function keep(key, entry) {
        var old = cache.get(key);
        if (old) {
            cache.delete(key);
            cacheCost -= old.cost;
        }
        cache.set(key, entry);
        cacheCost += entry.cost;
        for (var oldest of cache.keys()) {
            if (cacheCost <= CACHE_LIMIT) break;
            cacheCost -= cache.get(oldest).cost;
            cache.delete(oldest);
        }
    }

    function found(key) {
        var entry = cache.get(key);
        if (entry) {
            // The most recently used go last, the first to go are the oldest.
            cache.delete(key);
            cache.set(key, entry);
        }
        return entry;
    }

    function startsChunk(token, size) {
        if (size === 0 || token.type === 'space' || token.type === 'text') return false;
        if (token.type === 'heading') return size >= HEADING_CUT;
        if (size >= MOST_TEXT) return true;
        if (size < SOME_TEXT) return false;
        var raw = token.raw;
        return ((raw.length + raw.charCodeAt(0) + raw.charCodeAt(raw.length >> 1)) & 3) === 0;
    }

    function lexerState(lexer) {
        return (lexer.state.inLink ? 1 : 0) + (lexer.state.inRawBlock ? 2 : 0);
    }

    function setLexerState(lexer, state) {
        lexer.state.inLink = (state & 1) !== 0;
        lexer.state.inRawBlock = (state & 2) !== 0;
    }

    function begin(md) {
        var opt = Object.assign({}, marked.defaults);
        opt.hooks.options = opt;
        opt.hooks.block = true;
        // The footnote definitions leave the text here, as in marked.parse.
        var src = opt.hooks.preprocess(md).replace(/\r\n|\r/g, '\n');
        var lexer = new marked.Lexer(opt);
        var top = [];
        var queue = lexer.inlineQueue;
        // Which top-level token each run of inline text belongs to.
        lexer.inline = function (text, tokens) {
            tokens = tokens || [];
            queue.push({ src: text, tokens: tokens, top: top.length });
            return tokens;
        };
        lexer.blockTokens(src, top);

        var links = JSON.stringify(lexer.tokens.links);
        if (links !== linksText) {
            linksText = links;
            ++linksGeneration;
        }
        var chunks = [];
        var start = 0;
        var size = 0;
        for (var i = 0; i <= top.length; ++i) {
            if (i === top.length || startsChunk(top[i], size)) {
                if (i > start) chunks.push({ from: start, to: i });
                start = i;
                size = 0;
            }
            if (i < top.length) size += top[i].raw.length;
        }
        var entry = 0;
        for (var c = 0; c < chunks.length; ++c) {
            var chunk = chunks[c];
            chunk.entryFrom = entry;
            while (entry < queue.length && queue[entry].top < chunk.to) ++entry;
            chunk.entryTo = entry;
            var text = '';
            for (var t = chunk.from; t < chunk.to; ++t) text += top[t].raw;
            chunk.text = text;
        }
        run = { opt: opt, lexer: lexer, parser: new marked.Parser(opt), top: top, queue: queue, chunks: chunks,
                next: 0, state: 0, out: [] };
    }

    function keyOf(chunk, index) {
        var after = index + 1 < run.chunks.length ? run.top[run.chunks[index + 1].from].type : '';
        return chunk.text + '\u0000' + run.state + '\u0000' + after + '\u0000'
            + (chunk.text.indexOf('[') >= 0 ? linksGeneration : '');
    }

    function renderChunk(chunk) {
        var lexer = run.lexer;
        setLexerState(lexer, run.state);
        for (var e = chunk.entryFrom; e < chunk.entryTo; ++e) {
            var q = run.queue[e];
            lexer.inlineTokens(q.src, q.tokens);
        }
        var parts = run.parser.parse(run.top.slice(chunk.from, chunk.to)).split(mark);
        var cost = chunk.text.length;
        for (var p = 0; p < parts.length; ++p) cost += parts[p].length;
        return { parts: parts, state: lexerState(lexer), cost: cost };
    }

    function overBudget(chunk) {
        var html = __sorvaneOverBudgetHTML(chunk.text);
        return { parts: [html], state: run.state, cost: chunk.text.length + html.length };
    }

    function unreadable(chunk) {
        var html = __sorvaneUnreadableHTML(chunk.text);
        return { parts: [html], state: run.state, cost: chunk.text.length + html.length };
    }

    function go() {
        run.lexer.tokenizer.lexer = run.lexer;
        notes.mark = mark;
        try {
            while (run.next < run.chunks.length) {
                var chunk = run.chunks[run.next];
                var key = keyOf(chunk, run.next);
                var done = found(key);
                if (!done) {
                    __sorvaneChunkStarts(chunk.text);
                    try {
                        done = renderChunk(chunk);
                    } catch (e) {
                        // Marked gave up on this chunk (its nesting ran it out of stack,
                        // say); the app's stop is no Error and goes on up.
                        if (!(e instanceof Error)) throw e;
                        done = null;
                    }
                    if (__sorvaneChunkOver()) {
                        done = overBudget(chunk);
                        keep(key, done);
                    } else if (done) {
                        keep(key, done);
                    } else {
                        // Not kept: how deep marked gets depends on the rendering thread's stack.
                        done = unreadable(chunk);
                    }
                }
                run.out[run.next] = done;
                run.state = done.state;
                run.next += 1;
            }
        } finally {
            notes.mark = null;
        }
        // Footnotes numbered in the text's order, as marked.parse numbers them; the
        // app lists them after the body.
        var html = '';
        for (var d = 0; d < run.out.length; ++d) {
            var parts = run.out[d].parts;
            html += parts[0];
            for (var n = 1; n + 1 < parts.length; n += 2) html += notes.referenceHTML(parts[n]) + parts[n + 1];
        }
        globalThis.__sorvaneFootnoteIds = notes.order();
        run = null;
        return html;
    }

    globalThis.__sorvaneBlocks = {
        render: function (md) {
            run = null;
            begin(md);
            return go();
        },
        // After the app stopped the chunk in hand: it shows as over its budget.
        resume: function () {
            if (run === null) return null;
            if (run.next < run.chunks.length) {
                var chunk = run.chunks[run.next];
                var done = overBudget(chunk);
                keep(keyOf(chunk, run.next), done);
                run.out[run.next] = done;
                run.next += 1;
            }
            return go();
        },
        // The texts of the chunks `md` renders in, for the tests.
        chunks: function (md) {
            run = null;
            begin(md);
            var texts = run.chunks.map(function (chunk) { return chunk.text; });
            run = null;
            return JSON.stringify(texts);
        },
        forget: function () {
            cache = new Map();
            cacheCost = 0;
        }
    };

    // The blocks of the app's own line-wise splitting, for a text whose lexing alone
    // goes over its budget: rendered without the footnote list (the app lists the
    // notes once, after the last block), telling whether marked's lexer ends it inside
    // a link or a pre, code, kbd or script element that inline HTML opened and left
    // open. Such a block cannot be rendered apart from the text after it.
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
