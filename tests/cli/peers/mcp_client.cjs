// Drives `quoll mcp` as an AI host does, through the official MCP SDK client
// over standard input and output. Reads a plan (JSON) on standard input and
// prints what happened (JSON) on standard output:
//
//   plan: { sdk, command, args, env, cwd, clientName?, steps: [step...] }
//   step: { tool, arguments, timeoutMs? } a tools/call (the SDK gives up after 60 s unless told)
//         { list: true }                 a tools/list
//         { write: path, text }          writes a file (e.g. turns access off)
//         { waitExit: ms }               waits for the process to end
//         { tool, arguments, background: true }
//                                        starts a tools/call and goes on; its outcome lands in `settled`
//         { waitSettled: n, ms }         waits until n background calls have settled (or ms pass)
//         { waitLines: path, count, ms } waits until a file holds count lines (or ms pass)
//         { closeInput: true }           ends the server's standard input, as an agent that goes away
//   out:  { initialize: {...}, steps: [...], settled: [...], exit: {code, afterMs}, stderr, connectError }
'use strict';

const fs = require('node:fs');

async function main() {
    const plan = JSON.parse(fs.readFileSync(0, 'utf8'));
    const { Client } = require(plan.sdk + '/dist/cjs/client/index.js');
    const { StdioClientTransport } = require(plan.sdk + '/dist/cjs/client/stdio.js');

    const transport = new StdioClientTransport({
        command: plan.command,
        args: plan.args,
        env: plan.env,
        cwd: plan.cwd,
        stderr: 'pipe',
    });
    let stderr = '';
    transport.stderr.on('data', (chunk) => { stderr += chunk.toString('utf8'); });
    const client = new Client({ name: plan.clientName ?? 'quoll-test-host', version: '1.0.0' });

    const out = { steps: [], settled: [] };
    const settleWaiters = [];
    const settled = (entry) => {
        out.settled.push(entry);
        settleWaiters.splice(0).forEach((wake) => wake());
    };
    const waitUntil = (ready, ms, waiters) => new Promise((resolve) => {
        const check = () => (ready() ? resolve() : waiters.push(check));
        setTimeout(resolve, ms).unref();
        check();
    });
    const lineCount = (path) => {
        try {
            return fs.readFileSync(path, 'utf8').split('\n').filter((line) => line.length > 0).length;
        } catch {
            return 0;
        }
    };
    let exited = null;
    const exitWaiters = [];
    const onExit = (code) => {
        exited = { code, at: Date.now() };
        exitWaiters.splice(0).forEach((resolve) => resolve());
    };
    try {
        await client.connect(transport);
    } catch (error) {
        out.connectError = String(error && error.message || error);
    }
    const child = transport._process;
    if (child) {
        if (child.exitCode !== null) onExit(child.exitCode);
        else child.on('exit', onExit);
    }
    if (!out.connectError) {
        out.initialize = {
            serverVersion: client.getServerVersion(),
            capabilities: client.getServerCapabilities(),
            instructions: client.getInstructions(),
        };
        for (const step of plan.steps) {
            if (step.tool && step.background) {
                const index = out.steps.length;
                const options = { timeout: step.timeoutMs ?? 600000 };
                client.callTool({ name: step.tool, arguments: step.arguments }, undefined, options).then(
                    (result) => settled({ index, result }),
                    (error) => settled({ index, error: { code: error.code, message: error.message } }));
                out.steps.push({ started: true });
            } else if (step.waitSettled) {
                await waitUntil(() => out.settled.length >= step.waitSettled, step.ms ?? 20000, settleWaiters);
                out.steps.push({ settled: out.settled.length });
            } else if (step.waitLines) {
                const deadline = Date.now() + (step.ms ?? 20000);
                while (lineCount(step.waitLines) < step.count && Date.now() < deadline)
                    await new Promise((resolve) => setTimeout(resolve, 20));
                out.steps.push({ lines: lineCount(step.waitLines) });
            } else if (step.closeInput) {
                if (child) child.stdin.end();
                out.steps.push({ closedAt: Date.now() });
            } else if (step.tool) {
                try {
                    const options = step.timeoutMs ? { timeout: step.timeoutMs } : undefined;
                    const result = await client.callTool({ name: step.tool, arguments: step.arguments }, undefined, options);
                    out.steps.push({ result });
                } catch (error) {
                    out.steps.push({ error: { code: error.code, message: error.message, data: error.data } });
                }
            } else if (step.list) {
                try {
                    out.steps.push({ tools: (await client.listTools()).tools });
                } catch (error) {
                    out.steps.push({ error: { code: error.code, message: error.message } });
                }
            } else if (step.write) {
                fs.writeFileSync(step.write, step.text);
                out.steps.push({ wroteAt: Date.now() });
            } else if (step.waitExit) {
                if (!exited)
                    await new Promise((resolve) => {
                        exitWaiters.push(resolve);
                        setTimeout(resolve, step.waitExit).unref();
                    });
                out.steps.push({ exited: exited !== null });
            }
        }
    }
    await client.close().catch(() => {});
    if (!exited && child && child.exitCode === null)
        await new Promise((resolve) => { exitWaiters.push(resolve); setTimeout(resolve, 5000).unref(); });
    if (exited) out.exit = { code: exited.code, at: exited.at };
    // Give the pipe a moment to deliver the last of standard error.
    await new Promise((resolve) => setImmediate(resolve));
    out.stderr = stderr;
    process.stdout.write(JSON.stringify(out));
}

main().catch((error) => {
    process.stdout.write(JSON.stringify({ driverError: String(error && error.stack || error) }));
});
