// Drives `quoll mcp` as an AI host does, through the official MCP SDK client
// over standard input and output. Reads a plan (JSON) on standard input and
// prints what happened (JSON) on standard output:
//
//   plan: { sdk, command, args, env, cwd, clientName?, steps: [step...] }
//   step: { tool, arguments, timeoutMs? } a tools/call (the SDK gives up after 60 s unless told)
//         { list: true }                 a tools/list
//         { write: path, text }          writes a file (e.g. turns access off)
//         { waitExit: ms }               waits for the process to end
//   out:  { initialize: {...}, steps: [...], exit: {code, afterMs}, stderr, connectError }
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

    const out = { steps: [] };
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
            if (step.tool) {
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
