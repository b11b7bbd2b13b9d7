// The content security policy the desktop program sends with the page. The program adds a
// `script-src` of 'self' plus the digest of every script, so a page that runs under
// `script-src 'self'` here runs there too.
export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; font-src 'self' data:";

export const PREVIEW_POLICY = `${CONTENT_SECURITY_POLICY}; script-src 'self'`;
