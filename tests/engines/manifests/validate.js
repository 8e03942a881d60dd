#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Checks Kubernetes manifests offline against the schemas of the Kubernetes
// API, as a server with strict field validation takes them: unknown or
// misspelt fields are errors, as are wrong types, missing required fields and
// kinds the API does not have.
//
//   node validate.js FILE...
//
// Says nothing and exits 0 when every document of every file is valid;
// otherwise prints one line per problem to stderr and exits 1.
'use strict';

const fs = require('fs');
const YAML = require('yaml');
const registry = require('@kubernetes-models/validate');

// The schemas come from the API's OpenAPI document, where an object lists
// its fields but does not forbid others. kubernetes-models registers each
// schema, and those it refers to, through this function the first time a
// model is validated; closing every object schema on the way makes an
// unknown field an error.
const register = registry.register;
let registered = 0;
registry.register = (id, schema) => {
  registered += 1;
  register(id, closed(withDescriptionField(id, schema)));
};

// kubernetes-models' generator drops every key named `description` from the
// OpenAPI document, the documentation strings and, with them, the few fields
// of that name. These are the types that have one.
const TYPES_WITH_DESCRIPTION = new Set([
  'io.k8s.api.scheduling.v1.PriorityClass',
  'io.k8s.api.scheduling.v1beta1.PriorityClass',
  'io.k8s.apiextensions-apiserver.pkg.apis.apiextensions.v1.ExternalDocumentation',
  'io.k8s.apiextensions-apiserver.pkg.apis.apiextensions.v1.JSONSchemaProps',
  'io.k8s.apiextensions-apiserver.pkg.apis.apiextensions.v1beta1.ExternalDocumentation',
  'io.k8s.apiextensions-apiserver.pkg.apis.apiextensions.v1beta1.JSONSchemaProps',
]);

function withDescriptionField(id, schema) {
  if (!TYPES_WITH_DESCRIPTION.has(id) || schema.properties.description) return schema;
  const properties = { ...schema.properties, description: { type: 'string', nullable: true } };
  return { ...schema, properties };
}

function closed(schema) {
  if (schema === null || typeof schema !== 'object') return schema;
  const copy = { ...schema };
  if (schema.properties) {
    copy.properties = Object.fromEntries(
      Object.entries(schema.properties).map(([field, sub]) => [field, closed(sub)]));
    if (schema.additionalProperties === undefined) copy.additionalProperties = false;
  }
  for (const key of ['items', 'additionalProperties', 'not']) {
    if (schema[key] !== null && typeof schema[key] === 'object') copy[key] = closed(schema[key]);
  }
  for (const key of ['oneOf', 'anyOf', 'allOf']) {
    if (Array.isArray(schema[key])) copy[key] = schema[key].map(closed);
  }
  return copy;
}

// The model class for a document's apiVersion and kind, e.g. apps/v1
// Deployment.
function modelFor(document) {
  const { apiVersion, kind } = document;
  if (typeof apiVersion !== 'string' || typeof kind !== 'string') {
    throw new Error('no apiVersion and kind');
  }
  let group;
  try {
    group = require(`kubernetes-models/${apiVersion}`);
  } catch {
    throw new Error(`apiVersion ${apiVersion} is not part of the Kubernetes API`);
  }
  if (typeof group[kind] !== 'function') {
    throw new Error(`kind ${kind} is not part of ${apiVersion}`);
  }
  return group[kind];
}

function describe(error) {
  const where = error.instancePath || '/';
  const field = error.params && error.params.additionalProperty;
  return `${where} ${error.message}${field ? `: ${field}` : ''}`;
}

// Problems in one document, as lines of text.
function problems(document) {
  if (document === null || typeof document !== 'object' || Array.isArray(document)) {
    return ['not a Kubernetes object'];
  }
  try {
    const Model = modelFor(document);
    const before = registered;
    new Model(document).validate();
    if (registered === before) return ['no schema was checked'];
    return [];
  } catch (error) {
    if (Array.isArray(error.errors)) return error.errors.map(describe);
    return [error.message];
  }
}

function main(files) {
  if (files.length === 0) {
    process.stderr.write('usage: validate.js FILE...\n');
    return 2;
  }
  let failed = false;
  const report = (where, line) => {
    process.stderr.write(`${where}: ${line}\n`);
    failed = true;
  };
  for (const file of files) {
    const documents = YAML.parseAllDocuments(fs.readFileSync(file, 'utf8'));
    documents.forEach((parsed, index) => {
      const where = `${file}: document ${index + 1}`;
      if (parsed.errors.length > 0) {
        parsed.errors.forEach((error) => report(where, error.message));
        return;
      }
      const document = parsed.toJS();
      if (document === null) return;  // an empty document, e.g. after a final ---
      problems(document).forEach((line) => report(where, line));
    });
  }
  return failed ? 1 : 0;
}

process.exitCode = main(process.argv.slice(2));
