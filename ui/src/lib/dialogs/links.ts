// The maker's pages the terms gate links to.
export const TERMS_URL = 'https://quollapp.dev/terms';
export const PRIVACY_URL = 'https://quollapp.dev/privacy';
