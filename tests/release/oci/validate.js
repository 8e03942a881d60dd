#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Checks image manifests and image indexes offline against the JSON schemas
// of the OCI image format, as Debian ships them with the format's Go module
// (golang-github-opencontainers-image-spec-dev), and checks that each states
// its kind in a top-level mediaType: without it, one digest could be read as
// either kind (CVE-2021-41190).
//
//   node validate.js SCHEMA_DIR (--manifest FILE | --index FILE)...
//
// Says nothing and exits 0 when every file is valid; otherwise prints one
// line per problem to stderr and exits 1; wrong arguments exit 2.
'use strict';

const fs = require('fs');
const path = require('path');
const Ajv = require('ajv-draft-04');
const addFormats = require('ajv-formats');

const KINDS = {
  '--manifest': {
    schema: 'image-manifest-schema.json',
    mediaType: 'application/vnd.oci.image.manifest.v1+json',
  },
  '--index': {
    schema: 'image-index-schema.json',
    mediaType: 'application/vnd.oci.image.index.v1+json',
  },
};

// The schemas name each other by file name, but their nested `id`s move the
// base that those names resolve against to places no file is at (the Go
// validator maps every name back to its file). Without the `id`s, and each
// schema added under its file name, every name resolves to its file.
function withoutIds(schema) {
  if (Array.isArray(schema)) return schema.map(withoutIds);
  if (schema === null || typeof schema !== 'object') return schema;
  return Object.fromEntries(
    Object.entries(schema).filter(([key]) => key !== 'id').map(([key, value]) => [key, withoutIds(value)]));
}

function loadSchemas(dir) {
  const ajv = new Ajv({ allErrors: true, strict: false });
  addFormats(ajv);
  for (const file of fs.readdirSync(dir).filter((name) => name.endsWith('.json'))) {
    const schema = withoutIds(JSON.parse(fs.readFileSync(path.join(dir, file), 'utf8')));
    delete schema.$schema;
    ajv.addSchema(schema, file);
  }
  return ajv;
}

function problems(ajv, kind, text) {
  let document;
  try {
    document = JSON.parse(text);
  } catch (error) {
    return [`not JSON: ${error.message}`];
  }
  const found = [];
  if (!ajv.validate(kind.schema, document)) {
    for (const error of ajv.errors) found.push(`${error.instancePath || '/'} ${error.message}`);
  }
  if (document === null || document.mediaType !== kind.mediaType) {
    found.push(`/mediaType is not ${kind.mediaType}`);
  }
  return found;
}

function main(args) {
  const [dir, ...rest] = args;
  if (dir === undefined || rest.length === 0 || rest.length % 2 !== 0) {
    process.stderr.write('usage: validate.js SCHEMA_DIR (--manifest FILE | --index FILE)...\n');
    return 2;
  }
  const ajv = loadSchemas(dir);
  let failed = false;
  for (let i = 0; i < rest.length; i += 2) {
    const kind = KINDS[rest[i]];
    if (!kind) {
      process.stderr.write(`validate.js: unknown option ${rest[i]}\n`);
      return 2;
    }
    for (const line of problems(ajv, kind, fs.readFileSync(rest[i + 1], 'utf8'))) {
      process.stderr.write(`${rest[i + 1]}: ${line}\n`);
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

process.exitCode = main(process.argv.slice(2));
