/*
 * Appends the rows for gRPC, MCP, server-sent events and WebSocket commands to the table, choosing
 * for each whether it answers at once or runs as a task.
 */
#include "commands/table_rows_internal.h"

#include "commands/grpc_commands.h"
#include "commands/live_commands.h"
#include "commands/mcp_commands.h"

namespace quoll::commands {

// Opening a session waits on the network, with no time-out of its own, so it
// holds a blocking thread, never a worker.
void add_live_rows(std::vector<Row>& rows)
{
    // The connect rows are blocking tasks, while sends, closes and cancels are immediate.
    // grpc_invoke and mcp_call_tool are tasks without the blocking setting. mcp_call_tool carries
    // both "id" and "sessionId": mcp_cancel takes the first and mcp_disconnect the second, so the
    // two keys are not interchangeable.
    rows.insert(rows.end(), {
        row<&grpc_cancel>("grpc_cancel", IMMEDIATE, { "id" }),
        row<&grpc_drop_schema>("grpc_drop_schema", IMMEDIATE, { "schemaId" }),
        row<&grpc_end>("grpc_end", IMMEDIATE, { "id" }),
        row<&grpc_invoke>("grpc_invoke", TASK,
            { "id", "schemaId", "target", "tls", "service", "method", "metadata", "messages" }),
        row<&grpc_load_protos>("grpc_load_protos", TASK, { "files", "includes" }, BLOCKING),
        row<&grpc_reflect>("grpc_reflect", TASK, { "target", "tls" }, BLOCKING),
        row<&grpc_send>("grpc_send", IMMEDIATE, { "id", "message" }),
        row<&mcp_call_tool>("mcp_call_tool", TASK, { "id", "sessionId", "tool", "arguments" }),
        row<&mcp_cancel>("mcp_cancel", IMMEDIATE, { "id" }),
        row<&mcp_connect>("mcp_connect", TASK, { "sessionId", "transport" }, BLOCKING),
        row<&mcp_disconnect>("mcp_disconnect", TASK, { "sessionId" }, BLOCKING),
        row<&sse_close>("sse_close", IMMEDIATE, { "id" }),
        row<&sse_connect>("sse_connect", TASK, { "id", "spec" }, BLOCKING),
        row<&ws_close>("ws_close", IMMEDIATE, { "id" }),
        row<&ws_connect>("ws_connect", TASK, { "id", "url", "headers", "tls" }, BLOCKING),
        row<&ws_send>("ws_send", IMMEDIATE, { "id", "message" }),
    });
}

}
