// Runs before marked loads. JavaScriptCore's regex JIT leaves some rules to
// its interpreter (measured: groups repeated a minimum of more than once,
// lookbehind, and more it does not document), which retries every start
// position of the rest of the document, so lexing turns quadratic; and even
// JIT code pays about 200 ns for each pass through a quantified group. We
// respell marked's rules so the JIT takes them, keep start-anchored rules at
// index 0, and build the masked paragraph text in one pass. Every respelling
// must leave marked's output byte for byte as it is under node.
var __sorvaneRegexTuning = (function () {
    'use strict';
    var NativeRegExp = RegExp;
    var nativeExec = NativeRegExp.prototype.exec;
    var nativeTest = NativeRegExp.prototype.test;
    var QUANTIFIER = new NativeRegExp('(?:\\+|\\*|\\?|\\{(\\d+)(?:(,)(\\d*))?\\})(\\?)?', 'y');
    var UNROLL_LIMIT = 16;

    // Rewrites `(?:X){n,m}` with n > 0 and no capture inside X into n plain
    // copies followed by an optional tail. Reports whether anything the JIT
    // refuses remains.
    function respell(source) {
        var i = 0;
        var blocked = false;

        function quantifier() {
            QUANTIFIER.lastIndex = i;
            var q = nativeExec.call(QUANTIFIER, source);
            if (!q) return null;
            i += q[0].length;
            var min, max;
            if (q[0][0] === '+') { min = 1; max = Infinity; }
            else if (q[0][0] === '*') { min = 0; max = Infinity; }
            else if (q[0][0] === '?') { min = 0; max = 1; }
            else {
                min = Number(q[1]);
                max = q[2] === undefined ? min : (q[3] === '' ? Infinity : Number(q[3]));
            }
            return { text: q[0], min: min, max: max, lazy: q[4] === '?' };
        }

        function group() {
            var head;
            if (source.startsWith('(?<=', i) || source.startsWith('(?<!', i)) { head = source.substr(i, 4); blocked = true; }
            else if (source.startsWith('(?:', i) || source.startsWith('(?=', i) || source.startsWith('(?!', i)) head = source.substr(i, 3);
            else if (source.startsWith('(?<', i)) head = source.slice(i, source.indexOf('>', i) + 1);
            else head = '(';
            var capturing = head === '(' || (head.startsWith('(?<') && head.length > 4);
            i += head.length;
            var inner = sequence();
            i += 1;
            return { head: head, body: inner.text, capture: capturing || inner.capture };
        }

        function sequence() {
            var out = '';
            var capture = false;
            while (i < source.length && source[i] !== ')') {
                var c = source[i];
                if (c === '\\') {
                    var next = source[i + 1];
                    if ((next >= '1' && next <= '9') || next === 'k') blocked = true;
                    out += source.substr(i, 2);
                    i += 2;
                    continue;
                }
                if (c === '[') {
                    var start = i++;
                    while (i < source.length && source[i] !== ']') i += source[i] === '\\' ? 2 : 1;
                    i += 1;
                    out += source.slice(start, i);
                    continue;
                }
                if (c === '(') {
                    var g = group();
                    var q = quantifier();
                    capture = capture || g.capture;
                    var whole = g.head + g.body + ')';
                    if (!q) { out += whole; continue; }
                    if (q.min === 0) { out += whole + q.text; continue; }
                    if (g.head !== '(?:' || g.capture || q.min > UNROLL_LIMIT) {
                        blocked = true;
                        out += whole + q.text;
                        continue;
                    }
                    var lazy = q.lazy ? '?' : '';
                    for (var n = 0; n < q.min; ++n) out += whole;
                    if (q.max === Infinity) out += whole + '*' + lazy;
                    else if (q.max - q.min === 1) out += whole + '?' + lazy;
                    else if (q.max > q.min) out += whole + '{0,' + (q.max - q.min) + '}' + lazy;
                    continue;
                }
                out += c;
                i += 1;
            }
            return { text: out, capture: capture };
        }

        var text = '';
        // A stray ')' cannot occur in a valid pattern; copy defensively if it does.
        for (;;) {
            text += sequence().text;
            if (i >= source.length) break;
            text += source[i++];
        }
        return { source: text, blocked: blocked };
    }

    // A thematic break's marks, `(?:\*[ \t]*){3,}` unrolled, end in a repeated group:
    // a long line of "*" is one iteration per mark, which the JIT has no room for. The
    // break is always followed by a line end, so the run of marks and blanks it takes
    // is the whole run either way; `(?:\*[* \t]*)?` takes it without repeating a group.
    var BREAK_MARKS = '(?:-[\\t ]*)(?:-[\\t ]*)(?:-[\\t ]*)(?:-[\\t ]*)*|(?:_[ \\t]*)(?:_[ \\t]*)(?:_[ \\t]*)(?:_[ \\t]*)*'
        + '|(?:\\*[ \\t]*)(?:\\*[ \\t]*)(?:\\*[ \\t]*)(?:\\*[ \\t]*)*)(?:\\n+|$)';
    var BREAK_RUNS = '(?:-[\\t ]*)(?:-[\\t ]*)(?:-[\\t ]*)(?:-[-\\t ]*)?|(?:_[ \\t]*)(?:_[ \\t]*)(?:_[ \\t]*)(?:_[_ \\t]*)?'
        + '|(?:\\*[ \\t]*)(?:\\*[ \\t]*)(?:\\*[ \\t]*)(?:\\*[* \\t]*)?)(?:\\n+|$)';

    // Quoted titles, bracketed labels and destinations are read a character at a time
    // through `(?:\\E|[^SE])*` (E an escape, S the closing mark): one iteration per
    // character, which the JIT has room for only a few hundred of, so a quote left open
    // in a long paragraph sent every link rule to the interpreter. Unrolled as
    // `[^SE]*(?:\\E[^SE]*)*`, a group iteration is needed only per escape; since an
    // escape and the other characters never start alike, the same strings match in
    // the same order of preference.
    var CHARACTER_LOOP = /\(\?:(\\\\(?:\.|"\?|'\?|\\\)\?))\|(\[\^(?:\\.|[^\]\\])*\])\)\*(?!\?)/g;
    function unrolled(source) {
        return source.replace(CHARACTER_LOOP, function (loop, escape, others) {
            // The others must leave out the escape's backslash.
            if (others.indexOf('\\\\') < 0) return loop;
            return others + '*(?:' + escape + others + '*)*';
        }).split(LINK_DESTINATION).join(LINK_DESTINATION_UNROLLED);
    }
    // The skip rule's link destination, `(?:\\.|[^\\\(\)]|\(…\))*` once its inner loop is
    // unrolled: unrolled the same way around its escapes and bracketed parts.
    var DESTINATION_OTHERS = '[^\\\\\\(\\)]';
    var DESTINATION_PARENS = '\\(' + DESTINATION_OTHERS + '*(?:\\\\.' + DESTINATION_OTHERS + '*)*\\)';
    var LINK_DESTINATION = '(?:\\\\.|' + DESTINATION_OTHERS + '|' + DESTINATION_PARENS + ')*';
    var LINK_DESTINATION_UNROLLED = DESTINATION_OTHERS + '*(?:(?:\\\\.|' + DESTINATION_PARENS + ')' + DESTINATION_OTHERS + '*)*';

    // Marked builds the same list-item rules again for every list; respelling
    // them each time cost more than the matching.
    var respelled = new Map();
    function respellCached(source) {
        var r = respelled.get(source);
        if (!r) {
            r = respell(linewiseText(source));
            r.source = unrolled(r.source.split(BREAK_MARKS).join(BREAK_RUNS));
            respelled.set(source, r);
        }
        return r;
    }

    // Whether every top-level alternative starts with `^`, so that without the
    // m flag the rule can only match at index 0.
    function anchoredAtStart(source) {
        var depth = 0;
        var expectAnchor = true;
        for (var i = 0; i < source.length; ++i) {
            var c = source[i];
            if (expectAnchor) {
                if (c !== '^') return false;
                expectAnchor = false;
            }
            if (c === '\\') { ++i; continue; }
            if (c === '[') {
                for (++i; i < source.length && source[i] !== ']'; ++i)
                    if (source[i] === '\\') ++i;
                continue;
            }
            if (c === '(') ++depth;
            else if (c === ')') --depth;
            else if (c === '|' && depth === 0) expectAnchor = true;
        }
        return !expectAnchor;
    }

    // A rule anchored at index 0 still costs a pass over the whole rest of the
    // document on every failed call when the JIT refuses it (the interpreter
    // walks every start position), and the JIT refuses more than its documented
    // list: measured, a failing call of the link definition rule scans the whole
    // input. A sticky copy only ever tries index 0, JIT or not.
    function stickyTwin(re) {
        var twin = new NativeRegExp(re.source, re.flags + 'y');
        Object.defineProperty(twin, 'exec', {
            value: function (s) { this.lastIndex = 0; return nativeExec.call(this, s); },
            writable: true, configurable: true
        });
        return twin;
    }

    function tune(re) {
        if (!(re instanceof NativeRegExp) || re.__sorvaneTuned) return re;
        var r = respellCached(re.source);
        var out = r.source === re.source ? re : new NativeRegExp(r.source, re.flags);
        var anchored = anchoredAtStart(re.source) && re.flags.indexOf('m') < 0
            && re.flags.indexOf('g') < 0 && re.flags.indexOf('y') < 0;
        if (anchored) out = stickyTwin(out);
        Object.defineProperty(out, '__sorvaneTuned', { value: true });
        return out;
    }

    // Marked also builds rules while it runs (list items, fences inside
    // lists); the global constructor respells their sources as they come.
    function argumentsFor(args) {
        if (typeof args[0] === 'string') {
            var r = respellCached(args[0]);
            return [r.source].concat(Array.prototype.slice.call(args, 1));
        }
        return Array.prototype.slice.call(args);
    }
    // Marked 15 builds five rules for every list item. A rule without the g
    // or y flag keeps no state between calls, so one object per source serves
    // them all; the cache is bounded in case a source ever carries input.
    var built = new Map();
    var BUILT_LIMIT = 256;
    function sharedRule(args) {
        if (typeof args[0] !== 'string' || args.length > 2) return null;
        var flags = args.length > 1 ? args[1] : '';
        if (typeof flags !== 'string' || flags.indexOf('g') >= 0 || flags.indexOf('y') >= 0) return null;
        var key = flags + '/' + args[0];
        var re = built.get(key);
        if (!re) {
            if (built.size >= BUILT_LIMIT) built.clear();
            re = new NativeRegExp(respellCached(args[0]).source, flags);
            built.set(key, re);
        }
        return re;
    }
    var Factory = new Proxy(NativeRegExp, {
        construct: function (target, args, newTarget) {
            var shared = newTarget === Factory ? sharedRule(args) : null;
            if (shared) return shared;
            return Reflect.construct(target, argumentsFor(args), newTarget === Factory ? target : newTarget);
        },
        apply: function (target, self, args) {
            return target.apply(self, argumentsFor(args));
        }
    });
    globalThis.RegExp = Factory;

    // The setext heading rule takes its text a character at a time through
    // `(?:.|\n(?!stop))+?`; the JIT runs a group per character at interpreter
    // speed (about 200 ns a character, measured), and the rule is tried on
    // every paragraph. Since the text must end just before the underline's
    // "\n", the same strings come out in the same (shortest first) order when
    // the text is taken a line at a time:
    // `(?:[^EOL]|\n(?!stop))[^EOL]*(?:\n(?!stop)[^EOL]*)*?`.
    var LINE_UNIT = '(?:.|\\n(?!';
    var EOL = '[^\\n\\r\\u2028\\u2029]';
    function linewiseText(source) {
        var at = source.indexOf(LINE_UNIT);
        if (at < 0) return source;
        var i = at + LINE_UNIT.length;
        var depth = 1;
        for (; i < source.length && depth > 0; ++i) {
            var c = source[i];
            if (c === '\\') { ++i; continue; }
            if (c === '[') {
                for (++i; i < source.length && source[i] !== ']'; ++i)
                    if (source[i] === '\\') ++i;
                continue;
            }
            if (c === '(') ++depth;
            else if (c === ')') --depth;
        }
        var stop = source.slice(at + LINE_UNIT.length, i - 1);
        var tail = '))+?)\\n';
        if (depth !== 0 || !source.startsWith(tail, i - 1)) return source;
        var unit = '\\n(?!' + stop + ')';
        return source.slice(0, at) + '(?:' + EOL + '|' + unit + ')' + EOL + '*(?:' + unit + EOL + '*)*?'
            + source.slice(i + 3);
    }

    // Marked masks code spans, links and escapes out of a paragraph with a loop
    // that splices the whole paragraph together again after every match; each
    // splice flattens the previous one, a copy of the paragraph per match
    // (quadratic: a 500 KB paragraph spent 0.7 s there). The masks keep the
    // length and none of these rules looks behind its start, so one pass over
    // the unmasked text finds the same matches; the loops are respelled to
    // build the masked text once.
    var LOOP_HEAD = 'while \\(\\(match = this\\.tokenizer\\.rules\\.inline\\.(\\w+)\\.exec\\(maskedSrc\\)\\) != null\\) \\{\\s*';
    var SPLICE = 'maskedSrc = maskedSrc\\.slice\\(0, match\\.index\\) \\+ ([^\\n;]*?) \\+ '
        + 'maskedSrc\\.slice\\(this\\.tokenizer\\.rules\\.inline\\.\\1\\.lastIndex\\);\\s*';
    var MASK_LOOP = new NativeRegExp(LOOP_HEAD + SPLICE + '\\}', 'g');
    // The reference-link loop masks only links whose label is defined.
    var CONDITIONAL_MASK_LOOP = new NativeRegExp(LOOP_HEAD + 'if \\(([^\\n{]*)\\) \\{\\s*' + SPLICE + '\\}\\s*\\}', 'g');
    // Marked asks every start function of the inline extensions for the next
    // place its token may begin, searching the whole rest of the paragraph, once
    // for every text token: a paragraph of n tokens costs n searches of up to n
    // characters (a cut-off tag full of "<" makes a token of every "<"). Within
    // one call of inlineTokens the rest only ever loses its front, so for a
    // search that answers the first place at or after its start (marked as
    // `searchesForward`) the last answer holds until the text reaches it.
    var START_CALL = 'tempStart = getStartIndex.call({ lexer: this }, tempSrc);';
    var INLINE_TOKENS = 'inlineTokens(src, tokens = []) {';
    function patchStarts(source) {
        var loop = source.indexOf(INLINE_TOKENS);
        var call = loop < 0 ? -1 : source.indexOf(START_CALL, loop);
        if (call < 0) return source;
        return source.slice(0, loop + INLINE_TOKENS.length) + '\n    let __sorvaneStarts = null;'
            + source.slice(loop + INLINE_TOKENS.length, call)
            + 'tempStart = __sorvaneRegexTuning.startIndex(getStartIndex, this, '
            + '__sorvaneStarts || (__sorvaneStarts = new Map()), tempSrc);'
            + source.slice(call + START_CALL.length);
    }
    function startIndex(start, lexer, known, rest) {
        if (start.searchesForward !== true) return start.call({ lexer: lexer }, rest);
        var last = known.get(start);
        if (last !== undefined) {
            if (last.at < 0) return undefined;
            var at = last.at - (last.length - rest.length);
            if (at >= 0) return at;
        }
        var found = start.call({ lexer: lexer }, rest);
        known.set(start, { length: rest.length, at: typeof found === 'number' && found >= 0 ? found : -1 });
        return found;
    }
    // Marked lists the link labels (Object.keys) for every run of inline text and
    // looks each reference up in that list: with a few hundred definitions, most of a
    // long document's time. The same answers come from the definitions themselves.
    var LINK_KEYS = 'const links = Object.keys(this.tokens.links);';
    var hasOwn = Object.prototype.hasOwnProperty;
    // Marked only ever adds definitions, so a set once seen to hold one keeps holding
    // one; asking again would list them all again (for-in does).
    var holdsDefinitions = new WeakMap();
    function linkLabels(links) {
        var any = holdsDefinitions.get(links) === true;
        if (!any) {
            for (var key in links) {
                if (hasOwn.call(links, key)) {
                    any = true;
                    holdsDefinitions.set(links, true);
                    break;
                }
            }
        }
        return { length: any ? 1 : 0, includes: function (label) { return hasOwn.call(links, label); } };
    }
    function patchLibrary(source) {
        source = source.split(LINK_KEYS).join('const links = __sorvaneRegexTuning.linkLabels(this.tokens.links);');
        return patchStarts(source).replace(MASK_LOOP, function (loop, rule, mask) {
            return 'maskedSrc = __sorvaneRegexTuning.maskAll(maskedSrc, this.tokenizer.rules.inline.' + rule
                + ', function (match) { return ' + mask + '; });';
        }).replace(CONDITIONAL_MASK_LOOP, function (loop, rule, condition, mask) {
            return 'maskedSrc = __sorvaneRegexTuning.maskAll(maskedSrc, this.tokenizer.rules.inline.' + rule
                + ', function (match) { return (' + condition + ') ? ' + mask + ' : null; });';
        });
    }

    // The reference-link and skip rules of the masking loops are among those the JIT
    // refuses, and a search with them runs the interpreter at every position of the
    // paragraph. Each of their matches starts with one of a few characters, so trying
    // them (anchored) only where such a character stands finds the same matches.
    // By the rule's source as marked builds it (the math step adds alternatives that
    // start with "$" to the skip rule).
    var firstCharacterSets = [];
    var searches = new Map();
    function searchFor(rule) {
        var search = searches.get(rule);
        if (search === undefined) {
            search = null;
            for (var i = 0; i < firstCharacterSets.length; ++i) {
                var set = firstCharacterSets[i];
                if (rule.source.startsWith(set.source)) {
                    search = { starts: new NativeRegExp(set.starts, 'g'),
                               anchored: (set.anchored && set.anchored())
                                   || new NativeRegExp(rule.source, rule.flags.replace('g', '') + 'y') };
                    break;
                }
            }
            searches.set(rule, search);
        }
        return search;
    }
    function maskAll(text, rule, mask) {
        var out = '';
        var last = 0;
        var match;
        var search = searchFor(rule);
        if (search !== null) {
            var starts = search.starts;
            var anchored = search.anchored;
            starts.lastIndex = 0;
            var start;
            while ((start = nativeExec.call(starts, text)) !== null) {
                anchored.lastIndex = start.index;
                match = anchored instanceof NativeRegExp ? nativeExec.call(anchored, text) : anchored.exec(text);
                if (match === null) continue;
                starts.lastIndex = anchored.lastIndex;
                var masked = mask(match);
                if (masked === null) continue;
                out += text.slice(last, match.index) + masked;
                last = anchored.lastIndex;
            }
            return last === 0 ? text : out + text.slice(last);
        }
        while ((match = nativeExec.call(rule, text)) !== null) {
            var replacement = mask(match);
            if (replacement === null) continue;
            out += text.slice(last, match.index) + replacement;
            last = rule.lastIndex;
        }
        return last === 0 ? text : out + text.slice(last);
    }

    // The inline text rule ends a run of text before every "<" so that the tag
    // and autolink rules get to try there. Where neither can start (the "<" is
    // not followed by a letter, "/", "!", "?" or a character of an e-mail
    // address) no rule but text matches at that "<", and the text marked then
    // begins there goes on exactly as the run before it would have gone on ("<"
    // is no e-mail character either, so the rule's look for an address ahead
    // sees the same); marked joins the two into one text token anyway. So the
    // tokens are the same when the run does not stop there. It matters for a
    // paragraph full of "<" (a cut-off tag), where every "<" cost a trip through
    // every rule and a text token of its own.
    var TAG_OR_AUTOLINK_AFTER = "<[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]";
    var TEXT_STOP = new NativeRegExp('\\(\\?=\\[([^\\]]*)<([^\\]]*)\\]');
    function stopsOnlyWhereATagCanStart(re) {
        var source = re.source.replace(TEXT_STOP, function (stop, before, after) {
            return '(?=[' + before + after + ']|' + TAG_OR_AUTOLINK_AFTER;
        });
        return source === re.source ? re : new NativeRegExp(source, re.flags);
    }

    function tuneTable(table) {
        if (!table) return;
        Object.keys(table).forEach(function (key) {
            var value = table[key];
            if (value instanceof NativeRegExp) {
                table[key] = tune(key === 'text' ? stopsOnlyWhereATagCanStart(value) : value);
            }
        });
    }

    // A block rule that takes a paragraph, a setext heading's text or a table's rows a
    // line at a time through a repeated group: on a long run of lines the JIT runs out
    // of room for the group's iterations and hands the whole match to the interpreter,
    // which maps and unmaps a page for every few lines (a 1 MB paragraph cost over a
    // second, most of it the kernel's). Each such rule reads lines the same way however
    // many came before, so a loop that takes one line at a time with a rule for one
    // line finds the same match; `exec` is replaced by that loop.
    var EOL = '[^\\n\\r\\u2028\\u2029]';
    function groupCount(source) {
        return nativeExec.call(new NativeRegExp('(?:' + source + ')|'), '').length - 1;
    }
    function sticky(source) {
        return new NativeRegExp(respellCached(source).source, 'y');
    }
    function execAt(re, text, at) {
        re.lastIndex = at;
        return nativeExec.call(re, text);
    }
    function matchOf(text, length, groups, captures) {
        var match = new Array(groups + 1);
        match[0] = text.slice(0, length);
        for (var index in captures) match[index] = captures[index];
        match.index = 0;
        match.input = text;
        match.groups = undefined;
        return match;
    }
    function lineWise(re, exec) {
        Object.defineProperty(re, 'exec', { value: exec, writable: true, configurable: true });
        return re;
    }
    function between(source, head, tail) {
        return source.startsWith(head) && source.endsWith(tail) && source.length >= head.length + tail.length
            ? source.slice(head.length, source.length - tail.length) : null;
    }

    function searching(source) {
        return new NativeRegExp(respellCached(source).source, 'g');
    }

    // ^([^\n]+(?:\n(?!I)[^\n]+)*): a line, then every next line that I does not stop.
    // The paragraph ends at the first line end after its first line that I stops, that
    // a blank line or the end of the text follows: one search finds it, where a call a
    // line cost more than the lines' own matching.
    function lineWiseParagraph(re) {
        var stop = between(re.source, '^([^\\n]+(?:\\n(?!', ')[^\\n]+)*)');
        if (stop === null) return re;
        var first = sticky('[^\\n]+');
        var end = searching('\\n(?=(?:' + stop + ')|\\n|$)');
        var groups = groupCount(re.source);
        return lineWise(re, function (text) {
            if (execAt(first, text, 0) === null) return null;
            var found = execAt(end, text, first.lastIndex);
            var length = found === null ? text.length : found.index;
            return matchOf(text, length, groups, { 1: text.slice(0, length) });
        });
    }

    // ^(?!P)((?:[^EOL]|\n(?!S))[^EOL]*(?:\n(?!S)[^EOL]*)*?)\n {0,3}(=+|-+) *(?:\n+|$):
    // the shortest run of lines (none stopped by S) that an underline follows.
    var SETEXT_TAIL = '\\n {0,3}(=+|-+) *(?:\\n+|$)';
    function lineWiseSetext(re) {
        var source = re.source;
        var open = ')((?:' + EOL + '|\\n(?!';
        var at = source.indexOf(open);
        if (!source.startsWith('^(?!') || at < 0) return re;
        var prefix = source.slice(4, at);
        var rest = source.slice(at + open.length);
        var stopEnd = rest.indexOf('))' + EOL + '*(?:\\n(?!');
        if (stopEnd < 0) return re;
        var stop = rest.slice(0, stopEnd);
        if (rest !== stop + '))' + EOL + '*(?:\\n(?!' + stop + ')' + EOL + '*)*?)' + SETEXT_TAIL) return re;
        var notPrefix = sticky('(?!' + prefix + ')');
        var stops = sticky(stop);
        // The first line end an underline follows (group 1) or S stops, another line
        // break, or the end: the text's one ending, or where it cannot go on.
        var ending = searching('(' + SETEXT_TAIL + ')|\\n(?=(?:' + stop + '))|[\\r\\u2028\\u2029]|$');
        var groups = groupCount(source);
        var textGroup = groupCount('(?!' + prefix + ')') + 1;
        var markGroup = textGroup + groupCount(stop) + 1;
        return lineWise(re, function (text) {
            if (execAt(notPrefix, text, 0) === null) return null;
            var at = 0;
            // A line end the text opens with takes no underline.
            if (text.charCodeAt(0) === 10) {
                if (execAt(stops, text, 1) !== null) return null;
                at = 1;
            }
            var found = execAt(ending, text, at);
            if (found === null || found[1] === undefined) return null;
            var captures = {};
            captures[textGroup] = text.slice(0, found.index);
            captures[markGroup] = found[2];
            return matchOf(text, ending.lastIndex, groups, captures);
        });
    }

    // ^ *([^\n ].*)\n {0,3}(D)(?:\n((?:(?!I).*(?:\n|$))*)\n*|$): a header line, a
    // delimiter row, then every row that I does not stop.
    function lineWiseTable(re) {
        var source = re.source;
        var open = '(?:\\n((?:(?!';
        var at = source.indexOf(open);
        var head = at < 0 ? null : between(source.slice(0, at), '^', '');
        if (head === null) return re;
        var stop = between(source.slice(at), open, ').*(?:\\n|$))*)\\n*|$)');
        if (stop === null) return re;
        var header = sticky(head + '(?=\\n|$)');
        var row = sticky('(?!' + stop + ').*(?:\\n|$)');
        var groups = groupCount(source);
        var rowsGroup = groupCount(head) + 1;
        return lineWise(re, function (text) {
            var start = execAt(header, text, 0);
            if (start === null) return null;
            var captures = {};
            for (var g = 1; g < start.length; ++g) captures[g] = start[g];
            var end = header.lastIndex;
            if (end < text.length) {
                var rows = end + 1;
                end = rows;
                while (execAt(row, text, end) !== null && row.lastIndex > end) end = row.lastIndex;
                captures[rowsGroup] = text.slice(rows, end);
                while (text.charCodeAt(end) === 10) ++end;
            }
            return matchOf(text, end, groups, captures);
        });
    }

    // The link rules open with a label, `!?\[((?:\[(?:\\.|[^\[\]\\])*\]|\\.|`[^`]*`|
    // [^\[\]\\`])*?)\]`, which the JIT can only take a few hundred characters of: past
    // that, or together with what follows it in the inline link rule, every call ran
    // the interpreter and mapped a page. Each unit of the label can be read one way
    // only (a nested pair, an escape, a code span, another character), none of them
    // takes a "]", so the label ends at the one "]" that reading reaches; a loop finds
    // it, and the rest of the rule must match there.
    var LABEL = '!?\\[((?:\\[(?:\\\\.|[^\\[\\]\\\\])*\\]|\\\\.|`[^`]*`|[^\\[\\]\\\\`])*?)\\]';
    function lineEnd(c) {
        return c !== c || c === 10 || c === 13 || c === 0x2028 || c === 0x2029;
    }
    // The index of the "]" that ends a label whose text starts at `at`, or -1.
    function labelEnd(text, at) {
        for (;;) {
            var c = text.charCodeAt(at);
            if (c !== c) return -1;
            if (c === 93) return at;
            if (c === 92) {
                if (lineEnd(text.charCodeAt(at + 1))) return -1;
                at += 2;
            } else if (c === 96) {
                var close = text.indexOf('`', at + 1);
                if (close < 0) return -1;
                at = close + 1;
            } else if (c === 91) {
                for (++at;;) {
                    var d = text.charCodeAt(at);
                    if (d !== d || d === 91) return -1;
                    if (d === 93) break;
                    if (d === 92) {
                        if (lineEnd(text.charCodeAt(at + 1))) return -1;
                        at += 2;
                    } else {
                        ++at;
                    }
                }
                ++at;
            } else {
                ++at;
            }
        }
    }
    function afterLabel(re) {
        var source = re.source;
        // The label as marked writes it, or with its nested pair unrolled as above.
        var label = [LABEL, unrolled(LABEL)].find(function (l) { return source.startsWith('^' + l); });
        if (label === undefined) return re;
        var rest = sticky(source.slice(1 + label.length));
        var groups = groupCount(source);
        return lineWise(re, function (text) {
            var open = text.charCodeAt(0) === 33 ? 1 : 0;
            if (text.charCodeAt(open) !== 91) return null;
            var end = labelEnd(text, open + 1);
            if (end < 0) return null;
            var tail = execAt(rest, text, end + 1);
            if (tail === null) return null;
            var captures = { 1: text.slice(open + 1, end) };
            for (var g = 1; g < tail.length; ++g) captures[g + 1] = tail[g];
            return matchOf(text, rest.lastIndex, groups, captures);
        });
    }

    // The masking loop's search for reference links, `reflink|nolink(?!\()`, tried at
    // one place (its lastIndex) as a sticky rule would be: the reference link through
    // the label loop above, else the shortcut form, which the JIT takes.
    function referenceSearch(reflink, nolink) {
        var source = reflink.source;
        var label = [LABEL, unrolled(LABEL)].find(function (l) { return source.startsWith('^' + l); });
        if (label === undefined || !nolink.source.startsWith('^')) return null;
        var reference = sticky(source.slice(1 + label.length));
        var shortcut = sticky(nolink.source.slice(1) + '(?!\\()');
        var search = {
            lastIndex: 0,
            exec: function (text) {
                var at = search.lastIndex;
                var open = text.charCodeAt(at) === 33 ? at + 1 : at;
                var end = text.charCodeAt(open) === 91 ? labelEnd(text, open + 1) : -1;
                var match = end < 0 ? null : execAt(reference, text, end + 1);
                if (match !== null) {
                    search.lastIndex = reference.lastIndex;
                    return searchMatch(text, at, search.lastIndex, [text.slice(open + 1, end), match[1], undefined]);
                }
                match = execAt(shortcut, text, at);
                if (match === null) return null;
                search.lastIndex = shortcut.lastIndex;
                return searchMatch(text, at, search.lastIndex, [undefined, undefined, match[1]]);
            }
        };
        return search;
    }
    function searchMatch(text, from, to, groups) {
        var match = [text.slice(from, to)].concat(groups);
        match.index = from;
        match.input = text;
        match.groups = undefined;
        return match;
    }

    // GFM's inline text rule, a stop-less run as it stands after the tag respelling:
    // ^(F)(?:(?=B)|(?=M)|[\s\S]*?(?:X)). The lazy run tries X at every character, and X
    // looks for an e-mail address ahead at every space, which is most of a long
    // paragraph's time. X can only match where a trigger stands: one of its marks, "<"
    // before a tag or address character, a link scheme, two spaces before a line end
    // (one character before them), an "@" (after a run of address characters, one
    // character before that run), or the end. A search finds the next trigger and X is
    // tried only at those few places, in order, so the first match is the lazy run's.
    var ADDRESS = "[a-zA-Z0-9.!#$%&'*+\\/=?_`{\\|}~-]";
    var TEXT_FIRST = '^([`~]+|[^`~])';
    var TEXT_AT_START = '(?= {2,}\\n)|(?=' + ADDRESS + '+@)';
    var TEXT_STOPS = '(?=[\\\\!\\[`*~_]|' + TAG_OR_AUTOLINK_AFTER + '|\\b_|https?:\\/\\/|ftp:\\/\\/|www\\.|$)'
        + '|[^ ](?= {2,}\\n)|[^a-zA-Z0-9.!#$%&\'*+\\/=?_`{\\|}~-](?=' + ADDRESS + '+@)';
    var TEXT_TRIGGERS = '[\\\\!\\[`*~_@]|' + TAG_OR_AUTOLINK_AFTER + '|https?:\\/\\/|ftp:\\/\\/|www\\.| {2,}\\n';
    function textRun(re) {
        if (re.source !== TEXT_FIRST + '(?:' + TEXT_AT_START + '|[\\s\\S]*?(?:' + TEXT_STOPS + '))') return re;
        var stops = sticky('(?:' + TEXT_STOPS + ')');
        var triggers = searching(TEXT_TRIGGERS);
        var address = new Uint8Array(128);
        var addressCharacter = new NativeRegExp(ADDRESS);
        for (var c = 0; c < 128; ++c) address[c] = addressCharacter.test(String.fromCharCode(c)) ? 1 : 0;
        var groups = groupCount(re.source);
        function isAddress(c) { return c < 128 && address[c] === 1; }
        // The end of the run of address characters `at` stands in. A call reads a run
        // once: the look for an address right after the first part has read the run a
        // trigger in it would read again.
        var runText = null, runFrom = 0, runTo = 0;
        var addressRun = new NativeRegExp(ADDRESS + '*', 'y');
        function addressRunEnd(text, at) {
            if (text === runText && at >= runFrom && at <= runTo) return runTo;
            addressRun.lastIndex = at;
            nativeTest.call(addressRun, text);
            var end = addressRun.lastIndex;
            runText = text;
            runFrom = at;
            runTo = end;
            return end;
        }
        function ending(text, at) {
            return execAt(stops, text, at) === null ? -1 : stops.lastIndex;
        }
        return lineWise(re, function (text) {
            // F: a run of "`" and "~", or any one character.
            var first = text.charCodeAt(0);
            if (first !== first) return null;
            var start = 1;
            if (first === 96 || first === 126) {
                while (text.charCodeAt(start) === 96 || text.charCodeAt(start) === 126) ++start;
            }
            // B or M right after it.
            var end = -1;
            var next = text.charCodeAt(start);
            if (next === 32) {
                var spaces = start;
                while (text.charCodeAt(spaces) === 32) ++spaces;
                if (spaces - start >= 2 && text.charCodeAt(spaces) === 10) end = start;
            } else if (isAddress(next) && text.charCodeAt(addressRunEnd(text, start)) === 64) {
                end = start;
            }
            for (var low = start; end < 0;) {
                var trigger = execAt(triggers, text, low);
                var at = trigger === null ? text.length : trigger.index;
                var mark = text.charCodeAt(at);
                if (at === text.length) {
                    // No address or hard break ahead: only the end stops the run.
                    end = at;
                } else if (mark === 32 && at - 1 >= low) {
                    // The character before a hard break's spaces.
                    end = at;
                } else if (mark !== 32 && mark !== 64 && !(isAddress(mark) && text.charCodeAt(addressRunEnd(text, at)) === 64)) {
                    // A mark or scheme, with no address whose run reaches back past it.
                    end = at;
                } else {
                    var run = at;
                    while (run > low && isAddress(text.charCodeAt(run - 1))) --run;
                    // Before the run of address characters, before the trigger, at it.
                    if (run - 1 >= low) end = ending(text, run - 1);
                    if (end < 0 && at - 1 > run - 1 && at - 1 >= low) end = ending(text, at - 1);
                    if (end < 0) end = ending(text, at);
                    low = at + 1;
                }
            }
            runText = null;
            return matchOf(text, end, groups, { 1: text.slice(0, start) });
        });
    }

    // Rules the JIT refuses that can only match at a text opening with one of a few
    // characters (after up to three spaces): asked elsewhere, they answer at once.
    function onlyAt(re, characters, spaces) {
        var exec = re.exec;
        return lineWise(re, function (text) {
            var at = 0;
            while (at < spaces && text.charCodeAt(at) === 32) ++at;
            return characters.indexOf(text.charAt(at)) < 0 || at >= text.length ? null : exec.call(this, text);
        });
    }

    function tuneMarked(marked) {
        var rules = marked.Lexer.rules;
        Object.keys(rules.block).forEach(function (k) { tuneTable(rules.block[k]); });
        ['normal', 'gfm'].forEach(function (k) {
            var block = rules.block[k];
            if (!block) return;
            if (block.paragraph) block.paragraph = lineWiseParagraph(block.paragraph);
            if (block.lheading) block.lheading = lineWiseSetext(block.lheading);
            if (block.table instanceof NativeRegExp && block.table.source !== '(?!)') block.table = lineWiseTable(block.table);
            if (block.def) block.def = onlyAt(block.def, '[', 3);
        });
        Object.keys(rules.inline).forEach(function (k) { tuneTable(rules.inline[k]); });
        ['normal', 'gfm', 'breaks'].forEach(function (k) {
            var inline = rules.inline[k];
            if (!inline) return;
            if (inline.link) inline.link = afterLabel(inline.link);
            if (inline.reflink) inline.reflink = afterLabel(inline.reflink);
            if (inline.nolink) inline.nolink = onlyAt(inline.nolink, '![', 0);
            if (inline.text) inline.text = textRun(inline.text);
        });
        var shared = new marked.Lexer().tokenizer.rules;
        if (shared && shared.other) tuneTable(shared.other);
        var inline = shared && shared.inline;
        if (inline && inline.reflinkSearch && inline.blockSkip) {
            firstCharacterSets = [{ source: inline.reflinkSearch.source, starts: '[!\\[]',
                                    anchored: function () { return referenceSearch(inline.reflink, inline.nolink); } },
                                  { source: inline.blockSkip.source, starts: '[\\[`<$]' }];
        }
    }

    return { respell: respell, linewiseText: linewiseText, patchLibrary: patchLibrary, maskAll: maskAll,
             startIndex: startIndex, tuneMarked: tuneMarked, linkLabels: linkLabels };
})();
