#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// Checks CycloneDX SBOMs offline against the published CycloneDX 1.5 JSON
// schema, strictly (no properties the schema does not define), with the
// validator of the CycloneDX JavaScript library.
//
//   node validate.js FILE...
//
// Says nothing and exits 0 when every file is valid; otherwise prints each
// file's problems to stderr and exits 1.
'use strict';

const fs = require('fs');
const CDX = require('@cyclonedx/cyclonedx-library');

async function main(files) {
  const validator = new CDX.Validation.JsonStrictValidator(CDX.Spec.Version.v1dot5);
  let valid = files.length > 0;
  for (const file of files) {
    try {
      const errors = await validator.validate(fs.readFileSync(file, 'utf8'));
      if (errors !== null) {
        valid = false;
        process.stderr.write(`${file}: ${JSON.stringify(errors)}\n`);
      }
    } catch (error) {
      valid = false;
      process.stderr.write(`${file}: ${error.message}\n`);
    }
  }
  return valid;
}

main(process.argv.slice(2)).then((valid) => process.exit(valid ? 0 : 1));
