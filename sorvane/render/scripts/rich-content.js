(function () {
    var mermaidTheme = null;

    // Mermaid's theme follows the scheme the app gave the page; "light dark"
    // falls back to the media query.
    function prefersDark() {
        var scheme = document.documentElement.style.colorScheme
            || getComputedStyle(document.documentElement).colorScheme || '';
        if (scheme.indexOf('dark') >= 0 && scheme.indexOf('light') < 0) return true;
        if (scheme.indexOf('light') >= 0 && scheme.indexOf('dark') < 0) return false;
        return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches;
    }

    // Set up when the first diagram is drawn, and again when the scheme the
    // app assigned has changed since: the next update redraws every diagram
    // drawn in the old scheme.
    function setUpMermaid() {
        if (typeof mermaid === 'undefined') return;
        var theme = prefersDark() ? 'dark' : 'default';
        if (mermaidTheme === theme) return;
        try {
            mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: theme });
            mermaidTheme = theme;
        } catch (e) { }
    }

    // A new shell, or a block the updater replaces, typesets its formulas
    // again; their output is kept by source, so repeats cost nothing.
    var mathCache = new Map();
    function memoiseMath() {
        var k = window.katex;
        if (!k || typeof k.render !== 'function' || k.__sorvaneMemo) return;
        var render = k.render;
        k.render = function (tex, element, options) {
            var key = (options && options.displayMode ? 'D' : 'I') + tex;
            var html = mathCache.get(key);
            if (html === undefined) {
                render(tex, element, options);
                if (mathCache.size > 20000) mathCache.clear();
                mathCache.set(key, element.innerHTML);
            } else {
                element.innerHTML = html;
            }
        };
        k.__sorvaneMemo = true;
    }

    // Math comes marked up by the renderer, delimiters kept as text: only
    // those elements are typeset, so a stray "$" in prose never is.
    var MATH = '.math-inline, .math-display';
    function typeset(k, element) {
        var display = element.classList.contains('math-display');
        var cut = display ? 2 : 1;
        var tex = element.textContent;
        tex = tex.slice(cut, tex.length - cut);
        element.setAttribute('data-typeset', '');
        k.render(tex, element, { displayMode: display, throwOnError: false });
    }

    function renderMath(element) {
        var k = window.katex;
        if (!k || typeof k.render !== 'function') return;
        memoiseMath();
        var all = element.querySelectorAll(MATH);
        for (var i = 0; i < all.length; i++) {
            if (all[i].hasAttribute('data-typeset')) continue;
            try { typeset(k, all[i]); } catch (e) { }
        }
    }

    // A standalone page says which folder its document is in, and its addresses lead
    // there. A diagram is drawn after the page was written and loads its pictures while
    // it is drawn: for that time the folder is lent to the page as its base. Then every
    // address the diagram holds is written out whole, so it leads there still once the
    // base is taken back (a base kept would send the page's own "#…" links there too).
    // Links within the page ("#…") stay in it.
    var XLINK = 'http://www.w3.org/1999/xlink';
    var ADDRESSES = { href: true, src: true, cite: true, background: true, poster: true };
    // A diagram that never finishes (an image node whose picture never answers) keeps the
    // folder lent no longer than this after the last one drawn; as long as the preview
    // waits for a file.
    var LEND_LIMIT_MS = 10000;
    var lentBase = null, lendLimit = null;

    function pageFolder() {
        var content = document.getElementById('content');
        return (content && content.getAttribute('data-sorvane-folder')) || '';
    }

    function lendBase(folder) {
        if (!lentBase && folder && document.head) {
            lentBase = document.createElement('base');
            lentBase.setAttribute('href', folder);
            document.head.insertBefore(lentBase, document.head.firstChild);
        }
        keepBaseLent();
    }

    function keepBaseLent() {
        if (!lentBase) return;
        clearTimeout(lendLimit);
        lendLimit = setTimeout(takeBaseBack, LEND_LIMIT_MS);
    }

    function takeBaseBack() {
        clearTimeout(lendLimit);
        if (lentBase && lentBase.parentNode) lentBase.parentNode.removeChild(lentBase);
        lentBase = null;
    }

    // As the URL parser reads it: leading blanks and controls go, tabs and line breaks too.
    function withinPage(address) {
        return address.replace(/^[\u0000-\u0020]+/, '').replace(/[\t\n\r]/g, '').charAt(0) === '#';
    }

    function inFolder(address, folder) {
        if (withinPage(address)) return address;
        try { return new URL(address, folder).href; } catch (e) { return address; }
    }

    // Candidates as the HTML parser splits them: a URL up to white space (its trailing
    // commas end the candidate), then descriptors up to a comma outside parentheses.
    function srcsetInFolder(value, folder) {
        var blank = /[ \t\n\f\r]/, out = '', i = 0, n = value.length;
        while (i < n) {
            var start = i;
            while (i < n && (blank.test(value.charAt(i)) || value.charAt(i) === ',')) i++;
            out += value.slice(start, i);
            if (i >= n) break;
            start = i;
            while (i < n && !blank.test(value.charAt(i))) i++;
            var address = value.slice(start, i), commas = /,+$/.exec(address);
            if (commas) address = address.slice(0, address.length - commas[0].length);
            out += inFolder(address, folder) + (commas ? commas[0] : '');
            if (commas) continue;
            start = i;
            for (var depth = 0; i < n && (value.charAt(i) !== ',' || depth > 0); i++) {
                if (value.charAt(i) === '(') depth++;
                else if (value.charAt(i) === ')' && depth > 0) depth--;
            }
            out += value.slice(start, i);
        }
        return out;
    }

    // Declarations as the browser gives them back: every address as url("…"). A custom
    // property is text until it is used, and is left as written.
    var URL_VALUE = /url\("((?:[^"\\]|\\[\s\S])*)"\)/g;
    function cssUnescape(text) {
        return text.replace(/\\(?:([0-9a-fA-F]{1,6})[ \t\n]?|([\s\S]))/g, function (all, hex, other) {
            if (!hex) return other;
            var code = parseInt(hex, 16);
            return String.fromCodePoint(code === 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? 0xFFFD : code);
        });
    }
    function cssString(text) {
        return '"' + text.replace(/[\\"]/g, '\\$&').replace(/[\u0000-\u001f\u007f]/g, function (c) {
            return '\\' + c.charCodeAt(0).toString(16) + ' ';
        }) + '"';
    }
    function declarationsInFolder(style, folder, loads) {
        for (var i = 0; i < style.length; i++) {
            var name = style[i];
            if (name.slice(0, 2) === '--') continue;
            var value = style.getPropertyValue(name);
            if (value.indexOf('url(') < 0) continue;
            var changed = value.replace(URL_VALUE, function (all, written) {
                var address = cssUnescape(written);
                if (withinPage(address)) return all;
                var resolved = inFolder(address, folder);
                loads.push(resolved);
                return 'url(' + cssString(resolved) + ')';
            });
            if (changed === value) continue;
            // Chromium takes a value that leads where the old one led, as it does under
            // the lent base, for no change and keeps the old text: another value first.
            var priority = style.getPropertyPriority(name);
            style.setProperty(name, 'initial');
            style.setProperty(name, changed, priority);
        }
    }
    function rulesInFolder(rules, folder, loads) {
        for (var i = 0; i < rules.length; i++) {
            if (rules[i].style) declarationsInFolder(rules[i].style, folder, loads);
            if (rules[i].cssRules) rulesInFolder(rules[i].cssRules, folder, loads);
        }
    }

    // Settles once the picture has loaded or failed. Not decode(): a page that is not
    // painted (printing from a hidden view) never decodes.
    function settled(image) {
        return new Promise(function (resolve) {
            if (image.complete) return resolve();
            image.addEventListener('load', resolve);
            image.addEventListener('error', resolve);
        });
    }
    function loaded(address) {
        var probe = new Image();
        probe.src = address;
        return settled(probe);
    }

    // Writes out every address of the drawn diagrams while the folder is still the base;
    // answers a promise of their pictures loaded (or failed), so a print waits for them.
    // The base is not needed for that wait.
    function diagramsInFolder(nodes, folder) {
        var waits = [], loads = [];
        for (var i = 0; i < nodes.length; i++) {
            var all = nodes[i].querySelectorAll('*');
            for (var j = 0; j < all.length; j++) {
                var element = all[j];
                for (var k = 0; k < element.attributes.length; k++) {
                    var attribute = element.attributes[k], value = attribute.value, to = value;
                    var space = attribute.namespaceURI, name = attribute.localName;
                    if ((space === null && ADDRESSES.hasOwnProperty(name)) || (space === XLINK && name === 'href'))
                        to = inFolder(value, folder);
                    else if (space === null && name === 'srcset')
                        to = srcsetInFolder(value, folder);
                    else if (space === null && name === 'style' && /url/i.test(value))
                        declarationsInFolder(element.style, folder, loads);
                    if (to !== value) {
                        element.setAttributeNS(space, attribute.name, to);
                        if (element.localName === 'image' || name === 'background' || name === 'poster') loads.push(to);
                    }
                }
                if (element.localName === 'style' && element.sheet) {
                    try { rulesInFolder(element.sheet.cssRules, folder, loads); } catch (e) { }
                }
                if (element instanceof HTMLImageElement) waits.push(settled(element));
            }
        }
        for (var m = 0; m < loads.length; m++) waits.push(loaded(loads[m]));
        return Promise.all(waits);
    }

    // Draws the diagrams not drawn yet; answers the theme they get, or null
    // when there was none. Each keeps its source, to be drawn again in
    // another scheme; taken as text, so nothing in it becomes markup.
    // Runs drawing, and runs whose pictures are still loading.
    var running = 0, loading = 0, redrawWanted = false;
    function renderDiagrams(nodes) {
        if (typeof mermaid === 'undefined' || nodes.length === 0) return null;
        var folder = pageFolder();
        try {
            for (var i = 0; i < nodes.length; i++)
                if (nodes[i].getAttribute('data-processed') !== 'true')
                    nodes[i].setAttribute('data-sorvane-source', nodes[i].textContent);
            setUpMermaid();
            lendBase(folder);
            var done = mermaid.run({ nodes: nodes, suppressErrors: true, postRenderCallback: keepBaseLent });
            running++;
            Promise.resolve(done).catch(function () { }).then(function () {
                var pictures = null;
                try { if (folder) pictures = diagramsInFolder(nodes, folder); } catch (e) { }
                if (pictures) {
                    loading++;
                    pictures.then(function () { loading--; });
                }
                if (--running > 0) return;
                takeBaseBack();
                if (redrawWanted) redrawDiagrams();
            });
        } catch (e) {
            if (running === 0) takeBaseBack();
        }
        return mermaidTheme;
    }

    // A new scheme redraws every diagram from its source. Mermaid would take
    // a diagram it is still drawing for its own output, so a redraw waits
    // until no drawing is under way; a burst of switches ends in one redraw.
    function redrawDiagrams() {
        if (typeof mermaid === 'undefined' || mermaidTheme === null) return;
        if (running > 0) { redrawWanted = true; return; }
        redrawWanted = false;
        if ((prefersDark() ? 'dark' : 'default') === mermaidTheme) return;
        var root = document.getElementById('content') || document.body;
        var nodes = root.querySelectorAll('.mermaid[data-sorvane-source]');
        for (var i = 0; i < nodes.length; i++) {
            nodes[i].removeAttribute('data-processed');
            nodes[i].textContent = nodes[i].getAttribute('data-sorvane-source');
        }
        if (nodes.length) renderDiagrams(nodes);
        else mermaidTheme = null;
    }
    new MutationObserver(redrawDiagrams).observe(document.documentElement,
        { attributes: true, attributeFilter: ['style'] });
    if (window.matchMedia) {
        var media = window.matchMedia('(prefers-color-scheme: dark)');
        if (media.addEventListener) media.addEventListener('change', redrawDiagrams);
    }

    // The updater renders only the blocks it replaced, through these.
    window.__sorvaneRich = {
        math: renderMath,
        diagrams: renderDiagrams,
        // The theme a diagram drawn now would get.
        diagramTheme: function () {
            if (typeof mermaid === 'undefined') return null;
            return prefersDark() ? 'dark' : 'default';
        },
        // Whether diagrams are being drawn, or their pictures loaded.
        drawing: function () { return running > 0 || loading > 0; }
    };

    window.__sorvaneRenderRichContent = function () {
        var root = document.getElementById('content') || document.body;
        renderMath(root);
        if (typeof mermaid !== 'undefined') {
            try {
                renderDiagrams(root.querySelectorAll('.mermaid:not([data-processed="true"])'));
            } catch (e) { }
        }
    };

    if (document.readyState === 'loading')
        document.addEventListener('DOMContentLoaded', window.__sorvaneRenderRichContent);
    else
        window.__sorvaneRenderRichContent();
})();
