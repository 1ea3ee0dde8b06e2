// Reference side of the differential test: the same JSON Lines protocol as url_parse, answered
// with Node.js's built-in URL class.
'use strict';
const readline = require('readline');

const GETTERS = ['href', 'origin', 'protocol', 'username', 'password', 'host', 'hostname',
                 'port', 'pathname', 'search', 'hash'];

function answer(line) {
  let request;
  try {
    request = JSON.parse(line);
  } catch (e) {
    return { failure: true, error: 'the line is not JSON' };
  }
  try {
    const url = (request.base === null || request.base === undefined)
        ? new URL(request.input) : new URL(request.input, request.base);
    const out = {};
    for (const name of GETTERS) out[name] = url[name];
    return out;
  } catch (e) {
    return { failure: true };
  }
}

const rl = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
const lines = [];
rl.on('line', (line) => { if (line.length > 0) lines.push(JSON.stringify(answer(line))); });
rl.on('close', () => { process.stdout.write(lines.join('\n') + (lines.length ? '\n' : '')); });
