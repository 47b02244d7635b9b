// The HTML preview's document: the response body behind a policy that
// loads nothing, shown in a frame with no permissions at all (no scripts,
// no forms, no same origin), so nothing in a response reaches the page or
// its bridge.

export const PREVIEW_LIMIT_CHARS = 5242880;

export const PREVIEW_POLICY = "default-src 'none'; style-src 'unsafe-inline'";

export function previewDocument(body: string): string {
  return `<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">${body}`;
}
