#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// A small client of the Kubernetes Container Runtime Interface (CRI): it makes
// the gRPC calls the kubelet makes to a container runtime such as
// containerd's CRI plugin, on the runtime's unix socket. The calls and their
// messages are those of runtime.v1 in api.proto beside this file.
//
//   node cri.js SOCKET METHOD [REQUEST]
//
// Makes one call. METHOD is a call of RuntimeService or ImageService as
// named in api.proto (RunPodSandbox, CreateContainer, StartContainer,
// ContainerStatus, StopContainer, StopPodSandbox, RemovePodSandbox,
// ImageStatus, PullImage, ...). REQUEST is its request message as JSON, with
// the field names of api.proto (snake_case) and enum values by name; {} if
// left out.
// For example:
//
//   node cri.js /run/containerd/containerd.sock RunPodSandbox \
//     '{"config":{"metadata":{"name":"p","uid":"1","namespace":"default"},
//       "linux":{"security_context":{"namespace_options":{"network":"NODE"}}}}}'
//   node cri.js /run/containerd/containerd.sock StopContainer \
//     '{"container_id":"ab12...","timeout":30}'
//
// Prints one line of JSON, {"ms":M,"response":R}: M is the time the call took
// in milliseconds, as the caller waits for it (without node's start-up), R is
// the response with every field, 64-bit integers as strings, enums by name;
// values of an `info` map that are JSON (the runtime's verbose details, such
// as the process id) are parsed. A call the runtime refuses prints
// "METHOD: CODE: details" on stderr and exits 1; wrong arguments exit 2.
//
//   node cri.js SOCKET -
//
// Makes many calls in one process, for a benchmark: reads one call per line
// from stdin, {"method":METHOD,"request":REQUEST}, and prints one line per
// call, in order: {"method":METHOD,"ms":M,"response":R}, or
// {"method":METHOD,"ms":M,"error":"CODE: details"} and goes on. Exits 0 at the
// end of its input.
//
// As a module: `const cri = require('./cri.js'); const runtime =
// cri.connect(socket); const {ms, response} = await runtime.call(method,
// request); runtime.close();`.
'use strict';

const path = require('path');
const readline = require('readline');
const grpc = require('@grpc/grpc-js');
const protoLoader = require('@grpc/proto-loader');

// No call the suite makes takes this long; a runtime that hangs fails the
// call instead of the caller.
const CALL_DEADLINE_MS = 120000;

const definition = protoLoader.loadSync(path.join(__dirname, 'api.proto'), {
  keepCase: true,
  longs: String,
  enums: String,
  defaults: true,
});
const api = grpc.loadPackageDefinition(definition).runtime.v1;
const SERVICES = ['RuntimeService', 'ImageService'];

function parsedInfo(response) {
  if (response === null || typeof response !== 'object' || !response.info) return response;
  const info = {};
  for (const [key, value] of Object.entries(response.info)) {
    try {
      info[key] = JSON.parse(value);
    } catch {
      // Not JSON: kept as the runtime wrote it.
      info[key] = value;
    }
  }
  return { ...response, info };
}

function connect(socket) {
  const address = 'unix://' + path.resolve(socket);
  const clients = new Map();
  for (const service of SERVICES) {
    const client = new api[service](address, grpc.credentials.createInsecure());
    for (const method of Object.keys(api[service].service)) clients.set(method, client);
  }
  return {
    call(method, request = {}) {
      const client = clients.get(method);
      if (!client) return Promise.reject(new Error(`no call named ${method} in api.proto`));
      const deadline = new Date(Date.now() + CALL_DEADLINE_MS);
      const start = process.hrtime.bigint();
      return new Promise((resolve, reject) => {
        client[method](request, { deadline }, (error, response) => {
          const ms = Number(process.hrtime.bigint() - start) / 1e6;
          if (error) {
            error.ms = ms;
            reject(error);
          } else {
            resolve({ ms, response: parsedInfo(response) });
          }
        });
      });
    },
    close() {
      for (const client of new Set(clients.values())) client.close();
    },
  };
}

function describe(error) {
  const code = grpc.status[error.code];
  return code === undefined ? error.message : `${code}: ${error.details}`;
}

async function callOnce(runtime, method, requestText) {
  let request;
  try {
    request = requestText === undefined ? {} : JSON.parse(requestText);
  } catch (error) {
    process.stderr.write(`${method}: the request is not JSON: ${error.message}\n`);
    return 2;
  }
  try {
    const { ms, response } = await runtime.call(method, request);
    process.stdout.write(JSON.stringify({ ms, response }) + '\n');
    return 0;
  } catch (error) {
    process.stderr.write(`${method}: ${describe(error)}\n`);
    return 1;
  }
}

async function callEachLine(runtime) {
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  for await (const line of lines) {
    if (line.trim() === '') continue;
    let method;
    let result;
    try {
      const call = JSON.parse(line);
      method = call.method;
      result = { method, ...(await runtime.call(method, call.request || {})) };
    } catch (error) {
      result = { method, ms: error.ms || 0, error: describe(error) };
    }
    process.stdout.write(JSON.stringify(result) + '\n');
  }
  return 0;
}

async function main(args) {
  if (args.length < 2 || args.length > 3) {
    process.stderr.write('usage: cri.js SOCKET METHOD [REQUEST] | cri.js SOCKET -\n');
    return 2;
  }
  const [socket, method, request] = args;
  const runtime = connect(socket);
  try {
    return method === '-' ? await callEachLine(runtime) : await callOnce(runtime, method, request);
  } finally {
    runtime.close();
  }
}

module.exports = { connect };

if (require.main === module) {
  main(process.argv.slice(2)).then((status) => {
    process.exitCode = status;
  });
}
