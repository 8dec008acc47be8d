// The object storage of the upload tests: s3rver, an S3-compatible server,
// on 127.0.0.1 at a port the system chooses, keeping its objects under DIR,
// with the bucket "recordings" and s3rver's own account (access key S3RVER,
// secret S3RVER).
//
//   node serve.js DIR
//
// It says on standard output, one line each:
//   listening PORT        once it answers
//   request METHOD PATH   as each request comes (PATH with its query)
//   stored KEY            once an object is stored (a whole PUT, or the
//                         completion of a multipart upload)
//   holding / answering   after SIGUSR1 / SIGUSR2
// From SIGUSR1 on, each object is stored and its answer held back for good:
// the client, as if cut off at that moment, never hears that it was stored.
// SIGUSR2 answers again from then on. It ends on SIGTERM.
'use strict';

const http = require('http');
const S3rver = require('s3rver');

const bucket = 'recordings';
let holding = false;

function say(line) {
  process.stdout.write(line + '\n');
}

// The key a request stores, or null when it stores none (a part of a
// multipart upload, a bucket's creation, a read, a delete).
function storedKey(req) {
  const url = new URL(req.url, 'http://127.0.0.1');
  const prefix = '/' + bucket + '/';
  if (!url.pathname.startsWith(prefix) || url.pathname.length === prefix.length) return null;
  const key = decodeURIComponent(url.pathname.slice(prefix.length));
  if (req.method === 'PUT' && !url.searchParams.has('partNumber') && !url.searchParams.has('uploadId')) return key;
  if (req.method === 'POST' && url.searchParams.has('uploadId')) return key;
  return null;
}

function handle(s3, req, res) {
  say(`request ${req.method} ${req.url}`);
  const key = storedKey(req);
  if (key !== null) {
    const end = res.end.bind(res);
    const held = holding;
    res.end = (...args) => {
      if (res.statusCode < 300) say(`stored ${key}`);
      if (!held) end(...args);
    };
  }
  s3(req, res);
}

async function main() {
  const directory = process.argv[2];
  if (!directory) {
    process.stderr.write('usage: node serve.js DIR\n');
    process.exit(2);
  }
  const s3rver = new S3rver({ directory, silent: true, configureBuckets: [{ name: bucket, configs: [] }] });
  await s3rver.configureBuckets();
  const s3 = s3rver.callback();
  const server = http.createServer((req, res) => handle(s3, req, res));
  process.on('SIGUSR1', () => { holding = true; say('holding'); });
  process.on('SIGUSR2', () => { holding = false; say('answering'); });
  process.on('SIGTERM', () => process.exit(0));
  server.listen(0, '127.0.0.1', () => say(`listening ${server.address().port}`));
}

main().catch((error) => {
  process.stderr.write(`serve.js: ${error.message}\n`);
  process.exit(1);
});
