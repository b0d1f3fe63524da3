// Marked under node (V8), set up as the app sets it up but without the
// respelled rules and masking loops: the reference the app's output must
// equal, and the benchmark's comparison.
//   node marked-reference.js MARKED FOOTNOTES MATH DIR
//       renders DIR/*.md to DIR/*.html as the app does, and to DIR/*.plain.html
//       without the math spans (plain marked with footnotes)
//   node marked-reference.js MARKED FOOTNOTES MATH --time FILE MIN_RUNS [plain|extended]
//       prints the median ms of warm renders in node's own context (at least
//       MIN_RUNS and at least two seconds of them), the number of runs and the median
//       ms of the process's CPU time per render: plain marked as it ships, or marked
//       with the app's footnote and math extensions
//   node marked-reference.js MARKED FOOTNOTES MATH --examples COMMONMARK_EXAMPLES GFM_EXAMPLES OUT
//       writes the CommonMark examples and the GFM extension examples (test data
//       from npm, where a tab is written "→") to OUT as a JSON list of
//       { name, markdown }
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const [markedPath, footnotesPath, mathPath, ...rest] = process.argv.slice(2);
function renderer(withMath) {
    const context = vm.createContext({});
    vm.runInContext(fs.readFileSync(markedPath, 'utf8'), context);
    vm.runInContext('marked.setOptions({ gfm: true, breaks: false });\n'
        + fs.readFileSync(footnotesPath, 'utf8') + '\n' + (withMath ? fs.readFileSync(mathPath, 'utf8') : '')
        + '\nfunction __sorvaneRender(md) {\n    return marked.parse(md);\n}', context);
    return (text) => { context.__md__ = text; return vm.runInContext('__sorvaneRender(__md__)', context); };
}
if (rest[0] === '--examples') {
    const examples = require(path.resolve(rest[1])).tests.map((t) => ({ name: 'commonmark-' + t.number, markdown: t.markdown.replace(/→/g, '\t') }));
    import(require('url').pathToFileURL(path.resolve(rest[2])).href).then((gfm) => {
        for (const t of gfm.default.testCases) {
            if (/\(extension\)/.test(t.section)) examples.push({ name: 'gfm-' + t.example, markdown: t.markdown });
        }
        fs.writeFileSync(rest[3], JSON.stringify(examples));
    });
} else if (rest[0] === '--time') {
    const text = fs.readFileSync(rest[1], 'utf8');
    const minRuns = Number(rest[2] || 20);
    // In node's own context, as a script using marked would run it: a vm context
    // makes V8 slower.
    vm.runInThisContext(fs.readFileSync(markedPath, 'utf8'));
    marked.setOptions({ gfm: true, breaks: false });
    if (rest[3] === 'extended') {
        vm.runInThisContext(fs.readFileSync(footnotesPath, 'utf8'));
        vm.runInThisContext(fs.readFileSync(mathPath, 'utf8'));
    }
    const parse = (md) => marked.parse(md);
    parse(text);
    parse(text);
    const times = [];
    const cpu = [];
    const began = process.hrtime.bigint();
    while (times.length < minRuns || Number(process.hrtime.bigint() - began) < 2e9) {
        const start = process.hrtime.bigint();
        const startCpu = process.cpuUsage();
        parse(text);
        const usedCpu = process.cpuUsage(startCpu);
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
        cpu.push((usedCpu.user + usedCpu.system) / 1e3);
        if (times.length >= 1000) break;
    }
    const median = (list) => list.sort((a, b) => a - b)[Math.floor(list.length / 2)].toFixed(3);
    console.log(median(times) + ' ' + times.length + ' ' + median(cpu));
} else {
    const render = renderer(false);
    const dir = rest[0];
    const withMath = renderer(true);
    for (const name of fs.readdirSync(dir)) {
        if (!name.endsWith('.md')) continue;
        const text = fs.readFileSync(path.join(dir, name), 'utf8');
        fs.writeFileSync(path.join(dir, name.slice(0, -3) + '.html'), withMath(text));
        fs.writeFileSync(path.join(dir, name.slice(0, -3) + '.plain.html'), render(text));
    }
}
