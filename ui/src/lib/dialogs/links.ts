// The maker's pages: the terms gate links to the first two, the menus and
// the palette open the documentation.
export const TERMS_URL = 'https://quollapp.dev/terms';
export const PRIVACY_URL = 'https://quollapp.dev/privacy';
export const DOCS_URL = 'https://quollapp.dev/docs';
