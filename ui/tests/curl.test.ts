import { describe, expect, it } from 'vitest';
import { parseCurl, requestFields, shellWords } from '../src/lib/import/curl';

describe('shell words', () => {
  it.each([
    ['plain words', 'curl  -s\thttp://h/x', ['curl', '-s', 'http://h/x']],
    ['single quotes keep everything', `-H 'A: "b" \\n $x'`, ['-H', 'A: "b" \\n $x']],
    ['double quotes unescape only " \\ $ `', String.raw`"a\"b\\c\$d\`e\n"`, ['a"b\\c$d`e\\n']],
    ['backslash outside quotes escapes the next character', String.raw`a\ b c\'d`, ['a b', "c'd"]],
    ['continuations become spaces', 'curl \\\n  -X POST \\\r\n  url', ['curl', '-X', 'POST', 'url']],
    ['quotes join with the text around them', `-d'a=1'"&b=2"x`, ['-da=1&b=2x']],
    ['an empty quoted word is kept', `-d '' url`, ['-d', '', 'url']],
    ['an unclosed quote runs to the end', `-d 'a b`, ['-d', 'a b']],
  ])('%s', (_name, text, words) => {
    expect(shellWords(text)).toEqual(words);
  });
});

const NO_HEADERS = [{ key: '', value: '', enabled: true }];

describe('curl command lines', () => {
  it.each([
    {
      name: 'lower-case method and several -d pieces give one form body',
      text: 'curl -X post https://host/x -d a=1 -d b=2',
      method: 'POST', url: 'https://host/x',
      body: { kind: 'raw', content: 'a=1&b=2', contentType: 'application/x-www-form-urlencoded' },
    },
    {
      name: '--data-binary @file is a file body with the header content type',
      text: "curl --data-binary @payload.bin https://h/up -H 'Content-Type: image/png'",
      method: 'POST', url: 'https://h/up',
      headers: [{ key: 'Content-Type', value: 'image/png', enabled: true }],
      body: { kind: 'file', path: 'payload.bin', contentType: 'image/png' },
    },
    {
      name: 'JSON data is guessed as JSON, no method means POST',
      text: `curl https://h/items --data-raw '  {"a": 1}'`,
      method: 'POST', url: 'https://h/items',
      body: { kind: 'raw', content: '  {"a": 1}', contentType: 'application/json' },
    },
    {
      name: 'an explicit content type wins over the guess',
      text: `curl -d '[1]' -H 'content-type: text/plain' https://h/`,
      method: 'POST', url: 'https://h/', headers: [{ key: 'content-type', value: 'text/plain', enabled: true }],
      body: { kind: 'raw', content: '[1]', contentType: 'text/plain' },
    },
    {
      name: 'form fields become multipart text fields, a leading @ removed',
      text: 'curl -F name=Ann -F file=@photo.jpg -F broken https://h/f',
      method: 'POST', url: 'https://h/f',
      body: { kind: 'multipart', fields: [{ kind: 'text', key: 'name', value: 'Ann' }, { kind: 'text', key: 'file', value: 'photo.jpg' }] },
    },
    {
      name: 'headers split at the first colon and are trimmed; no colon or a leading one is ignored',
      text: `curl -H 'X-Time:  12:30 ' -H 'NoColon' -H ':odd' -H "Accept: */*" http://h/`,
      method: 'GET', url: 'http://h/',
      headers: [{ key: 'X-Time', value: '12:30', enabled: true }, { key: 'Accept', value: '*/*', enabled: true }],
      body: { kind: 'none' },
    },
    {
      name: 'cookie, user agent and referer become headers',
      text: 'curl -b a=1 -A Bot/1 -e http://from/ --cookie b=2 --user-agent=Other http://h/',
      method: 'GET', url: 'http://h/',
      headers: [
        { key: 'Cookie', value: 'a=1', enabled: true }, { key: 'User-Agent', value: 'Bot/1', enabled: true },
        { key: 'Referer', value: 'http://from/', enabled: true }, { key: 'Cookie', value: 'b=2', enabled: true },
        { key: 'User-Agent', value: 'Other', enabled: true },
      ],
      body: { kind: 'none' },
    },
    {
      name: 'long options carry values after "=", short ones attached',
      text: 'curl --request=put -XDELETE --url=http://h/u',
      method: 'DELETE', url: 'http://h/u', body: { kind: 'none' },
    },
    {
      name: 'the first word without a dash is the URL; --url sets it too',
      text: 'curl -L --compressed -s --silent -i -v http://first/ http://second/',
      method: 'GET', url: 'http://first/', body: { kind: 'none' },
    },
    {
      name: 'values of output options are not taken for the URL',
      text: 'curl -o out.json --max-time 5 -w "%{http_code}" http://h/real',
      method: 'GET', url: 'http://h/real', body: { kind: 'none' },
    },
    {
      name: '-G sends the data as the query of a GET',
      text: 'curl -G http://h/search?q=1 -d page=2 -d size=10',
      method: 'GET', url: 'http://h/search?q=1&page=2&size=10', body: { kind: 'none' },
    },
    {
      name: '-X wins over -G',
      text: 'curl -G -X HEAD http://h/',
      method: 'HEAD', url: 'http://h/', body: { kind: 'none' },
    },
    {
      name: 'an option at the end without its value is dropped',
      text: 'curl http://h/ -H',
      method: 'GET', url: 'http://h/', body: { kind: 'none' },
    },
    {
      name: 'a command without "curl" in front reads the same',
      text: "-X PATCH 'http://h/a b'",
      method: 'PATCH', url: 'http://h/a b', body: { kind: 'none' },
    },
  ])('$name', ({ text, method, url, headers, body }) => {
    const parsed = parseCurl(text);
    expect(parsed.method).toBe(method);
    expect(parsed.url).toBe(url);
    expect(parsed.headers).toEqual(headers ?? NO_HEADERS);
    expect(parsed.body).toEqual(body);
  });

  it.each([
    ['-u user:pass', { type: 'basic', username: 'user', password: 'pass' }],
    ['--user user:p:a:ss', { type: 'basic', username: 'user', password: 'p:a:ss' }],
    ['-u onlyuser', { type: 'basic', username: 'onlyuser', password: '' }],
    ['', null],
  ])('authentication of %j', (option, auth) => {
    expect(parseCurl(`curl ${option} http://h/`).auth).toEqual(auth);
  });

  it.each([['-k', true], ['--insecure', true], ['', false]])('%j turns verification off: %j', (option, insecure) => {
    expect(parseCurl(`curl ${option} https://h/`).insecure).toBe(insecure);
  });

  it('saves the URL without its query and the pairs as rows', () => {
    const fields = requestFields(parseCurl("curl 'https://h/p?a=1&b=x%20y#top' -u u:p"));
    expect(fields.url).toBe('https://h/p#top');
    expect(fields.query).toEqual([{ key: 'a', value: '1', enabled: true }, { key: 'b', value: 'x y', enabled: true }]);
    expect(fields.auth).toEqual({ type: 'basic', username: 'u', password: 'p' });
    expect(fields.protocol).toBe('http');
    expect('auth' in requestFields(parseCurl('curl http://h/'))).toBe(false);
  });
});
