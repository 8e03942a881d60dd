#!/usr/bin/env node
// SPDX-License-Identifier: MIT
// What one pod sandbox costs, as the kubelet meets it through the CRI: run by
// bench/run-pods, which starts containerd with the image to measure as its
// sandbox image. Two steps:
//
//   node pods.js measure --cri CRI_JS --socket SOCKET --label LABEL
//                        --cgroup-parent /PATH >> results.jsonl
//
// Runs one warm-up pod and then the pod it measures, each with
// RunPodSandbox, then reads what the sandbox process costs once it idles,
// then StopPodSandbox and RemovePodSandbox; prints one line of JSON.
//
//   node pods.js fleet --cri CRI_JS --socket SOCKET --label LABEL
//                      --cgroup-parent /PATH --pods N >> results.jsonl
//
// What N pods at once cost the node: asks for all N with RunPodSandbox
// together, as a node starts the pods scheduled to it (the kubelet runs each
// pod's worker on its own), waits until every sandbox idles and its charges
// hold still, reads the node's memory against the figures just before, then
// stops and removes them all together; prints one line of JSON.
//
//   node pods.js table results.jsonl
//
// Prints the medians of every label side by side as Markdown tables: one
// for the single pods, one for the fleets where there are any.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const path = require('path');

// The system calls the three sandbox programs idle in: read on a signalfd,
// pause, and clock_nanosleep.
const IDLE_SYSCALLS = new Set([0, 34, 230]);
const IDLE_DEADLINE_MS = 10000;
const POLL_MS = 5;
// How long the cgroup's figures are given to settle, and how long they must
// hold still to count as settled.
const SETTLE_DEADLINE_MS = 5000;
const SETTLE_POLL_MS = 50;
const SETTLED_FOR_MS = 500;
// A fleet's sandboxes start together and settle over a longer time.
const FLEET_SETTLE_DEADLINE_MS = 30000;
const PAGE_KIB = Number(childProcess.execFileSync('getconf', ['PAGESIZE'])) / 1024;

function options(args) {
  const parsed = {};
  for (let index = 0; index + 1 < args.length; index += 2) {
    parsed[args[index].replace(/^--/, '')] = args[index + 1];
  }
  return parsed;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function readOr(file, fallback) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    // The process or its cgroup is gone: the caller decides what that means.
    return fallback;
  }
}

// The first number on the line "key:" of a /proc file, in KiB there.
function procField(file, key) {
  const match = readOr(file, '').match(new RegExp(`^${key}:\\s*(\\d+)`, 'm'));
  if (!match) throw new Error(`no ${key} in ${file}`);
  return Number(match[1]);
}

// The folder of the memory controller that charges the process, and the
// names of its files: the v1 memory hierarchy where there is one (hybrid
// layouts included), otherwise the unified one.
function memoryCgroup(pid) {
  const lines = readOr(`/proc/${pid}/cgroup`, '').trim().split('\n');
  for (const line of lines) {
    const [, controllers, where] = line.split(':');
    if (controllers.split(',').includes('memory')) {
      return {
        dir: path.join('/sys/fs/cgroup/memory', where),
        usage: 'memory.usage_in_bytes',
        user: ['rss', 'cache'],
      };
    }
  }
  const unified = lines.find((line) => line.startsWith('0::'));
  if (!unified) throw new Error(`no memory cgroup for process ${pid}`);
  return {
    dir: path.join('/sys/fs/cgroup', unified.slice(3)),
    usage: 'memory.current',
    user: ['anon', 'file'],
  };
}

function bytesIn(file) {
  const text = readOr(file, '');
  if (!/^\d+\s*$/.test(text)) throw new Error(`no figure in ${file}`);
  return Number(text);
}

function statOf(dir) {
  const stat = {};
  for (const line of readOr(path.join(dir, 'memory.stat'), '').split('\n')) {
    const [key, value] = line.split(' ');
    if (key) stat[key] = Number(value);
  }
  return stat;
}

// What the sandbox's cgroup is charged: the process's own pages (anonymous
// and page cache) and the kernel memory, both counted page by page; and the
// usage counter as it reads, which also holds pages charged ahead of need in
// per-CPU batches that the kernel hands back in its own time (seconds, or
// not until other cgroups need the CPU's cache), so that it wanders by up to
// 256 KiB a CPU from pod to pod.
function chargedTo(pid) {
  const cgroup = memoryCgroup(pid);
  const stat = statOf(cgroup.dir);
  const kernel =
    cgroup.usage === 'memory.current'
      ? stat.kernel
      : bytesIn(path.join(cgroup.dir, 'memory.kmem.usage_in_bytes'));
  const user = cgroup.user.reduce((sum, key) => sum + stat[key], 0);
  return {
    charged_kib: (user + kernel) / 1024,
    user_kib: user / 1024,
    kernel_kib: kernel / 1024,
    usage_kib: bytesIn(path.join(cgroup.dir, cgroup.usage)) / 1024,
  };
}

// The charges once they hold still: right after the start the cgroup still
// holds kernel memory of runc's set-up that is freed a moment later. At the
// deadline, what there is.
async function settledCharges(pid) {
  const deadline = Date.now() + SETTLE_DEADLINE_MS;
  let charges = chargedTo(pid);
  let still = Date.now();
  for (;;) {
    const settled = Date.now() - still >= SETTLED_FOR_MS;
    if (settled || Date.now() > deadline) return { ...charges, settled };
    await sleep(SETTLE_POLL_MS);
    const now = chargedTo(pid);
    if (now.charged_kib !== charges.charged_kib) still = Date.now();
    charges = now;
  }
}

function isIdle(pid) {
  const comm = readOr(`/proc/${pid}/comm`, '').trim();
  const state = readOr(`/proc/${pid}/stat`, '').replace(/^.*\) /s, '')[0];
  const syscall = Number(readOr(`/proc/${pid}/syscall`, '-1').split(' ')[0]);
  // Until runc's init has made way for the sandbox program, comm names runc.
  return comm !== '' && !comm.startsWith('runc') && state === 'S' && IDLE_SYSCALLS.has(syscall);
}

async function waitUntilIdle(pid) {
  const deadline = Date.now() + IDLE_DEADLINE_MS;
  while (!isIdle(pid)) {
    if (Date.now() > deadline) throw new Error(`the sandbox process ${pid} never went idle`);
    await sleep(POLL_MS);
  }
}

async function costOf(pid) {
  return {
    comm: readOr(`/proc/${pid}/comm`, '').trim(),
    ...(await settledCharges(pid)),
    rss_kib: procField(`/proc/${pid}/smaps_rollup`, 'Rss'),
    private_dirty_kib: procField(`/proc/${pid}/smaps_rollup`, 'Private_Dirty'),
    pte_kib: procField(`/proc/${pid}/status`, 'VmPTE'),
  };
}

function sandboxConfig(label, role, cgroupParent) {
  const name = `${label.replace(/[^a-z0-9-]/g, '-')}-${role}`;
  return {
    metadata: { name, uid: `${name}-${process.pid}`, namespace: 'bench', attempt: 0 },
    linux: {
      cgroup_parent: cgroupParent,
      // The node's network: no CNI plugin takes part in the figures.
      security_context: { namespace_options: { network: 'NODE' } },
    },
  };
}

// One pod from RunPodSandbox to RemovePodSandbox, with what it cost.
async function onePod(runtime, label, role, cgroupParent) {
  const config = sandboxConfig(label, role, cgroupParent);
  const ran = await runtime.call('RunPodSandbox', { config });
  const id = ran.response.pod_sandbox_id;
  try {
    const status = await runtime.call('PodSandboxStatus', { pod_sandbox_id: id, verbose: true });
    const pid = status.response.info.info.pid;
    await waitUntilIdle(pid);
    const cost = await costOf(pid);
    const stopped = await runtime.call('StopPodSandbox', { pod_sandbox_id: id });
    return { label, run_ms: ran.ms, stop_ms: stopped.ms, ...cost };
  } finally {
    await runtime.call('RemovePodSandbox', { pod_sandbox_id: id });
  }
}

async function measure(args) {
  const cri = require(path.resolve(args.cri));
  const runtime = cri.connect(args.socket);
  try {
    // The first pod after containerd starts pays for what containerd sets up
    // once; it is not counted.
    await onePod(runtime, args.label, 'warm-up', args['cgroup-parent']);
    const figures = await onePod(runtime, args.label, 'measured', args['cgroup-parent']);
    process.stdout.write(JSON.stringify(figures) + '\n');
  } finally {
    runtime.close();
  }
}

// The node's memory as /proc/meminfo gives it, and the free pages held in
// the per-CPU lists of every zone (the "count:" of each CPU's pageset in
// /proc/zoneinfo), which MemAvailable leaves out and which new allocations
// take first, so that a drop of MemAvailable alone can read low.
function nodeMemory() {
  let perCpuPages = 0;
  for (const match of readOr('/proc/zoneinfo', '').matchAll(/^\s+count:\s+(\d+)$/gm)) {
    perCpuPages += Number(match[1]);
  }
  const available = procField('/proc/meminfo', 'MemAvailable');
  return { available_kib: available, with_per_cpu_kib: available + perCpuPages * PAGE_KIB };
}

// The proportional share of memory of containerd and its shims (one shim per
// pod), the runtime's part of what a pod costs beside its sandbox's cgroup,
// and how many shims there are. This namespace's /proc shows only the
// benchmark's own processes.
function runtimeMemory() {
  let pss = 0;
  let shims = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const comm = readOr(`/proc/${entry}/comm`, '');
    if (!comm.startsWith('containerd')) continue;
    if (comm.startsWith('containerd-shim')) shims += 1;
    // A process that ended between the listing and the read counts nothing.
    const match = readOr(`/proc/${entry}/smaps_rollup`, '').match(/^Pss:\s*(\d+)/m);
    if (match) pss += Number(match[1]);
  }
  return { runtime_pss_kib: pss, shims };
}

// The sum of the sandboxes' cgroup charges once it holds still, as
// settledCharges() reads one.
async function settledSum(pids) {
  const sum = () => pids.reduce((total, pid) => total + chargedTo(pid).charged_kib, 0);
  const deadline = Date.now() + FLEET_SETTLE_DEADLINE_MS;
  let charged = sum();
  let still = Date.now();
  for (;;) {
    const settled = Date.now() - still >= SETTLED_FOR_MS;
    if (settled || Date.now() > deadline) return { charged, settled };
    await sleep(SETTLE_POLL_MS);
    const now = sum();
    if (now !== charged) still = Date.now();
    charged = now;
  }
}

function secondsSince(start) {
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// Makes the same call for each id together; the time until the last answer.
async function allAtOnce(runtime, method, ids) {
  const start = process.hrtime.bigint();
  await Promise.all(ids.map((id) => runtime.call(method, { pod_sandbox_id: id })));
  return secondsSince(start);
}

// The node's figures at one moment: its memory, and what containerd and its
// shims hold, with the number of shims.
function nodeFigures() {
  return { ...nodeMemory(), ...runtimeMemory() };
}

// Starts the fleet and returns what the node holds once every sandbox idles
// and their charges hold still, and how long the starts took.
async function runFleet(runtime, args, count, running) {
  const configs = Array.from({ length: count }, (_, index) =>
    sandboxConfig(args.label, `fleet-${index}`, args['cgroup-parent']),
  );
  const start = process.hrtime.bigint();
  const ran = await Promise.allSettled(
    configs.map((config) => runtime.call('RunPodSandbox', { config })),
  );
  const runSeconds = secondsSince(start);
  // Every pod that did start is stopped by the caller, whatever failed.
  for (const outcome of ran) {
    if (outcome.status === 'fulfilled') running.push(outcome.value.response.pod_sandbox_id);
  }
  const refused = ran.find((outcome) => outcome.status === 'rejected');
  if (refused) {
    throw new Error(
      `RunPodSandbox failed for ${count - running.length} of ${count} pods: ` +
        refused.reason.message,
    );
  }
  const pids = await Promise.all(
    running.map(async (id) => {
      const status = await runtime.call('PodSandboxStatus', { pod_sandbox_id: id, verbose: true });
      return status.response.info.info.pid;
    }),
  );
  await Promise.all(pids.map(waitUntilIdle));
  const cgroups = await settledSum(pids);
  return { runSeconds, cgroups, during: nodeFigures() };
}

// Once the fleet is removed, its shims end a moment later.
async function waitForShims(count) {
  const deadline = Date.now() + FLEET_SETTLE_DEADLINE_MS;
  while (runtimeMemory().shims > count) {
    if (Date.now() > deadline) throw new Error('the shims of removed pods did not end');
    await sleep(SETTLE_POLL_MS);
  }
}

async function fleet(args) {
  const cri = require(path.resolve(args.cri));
  const runtime = cri.connect(args.socket);
  const count = Number(args.pods);
  const running = [];
  let stopped = false;
  try {
    const before = nodeFigures();
    const { runSeconds, cgroups, during } = await runFleet(runtime, args, count, running);
    const stopSeconds = await allAtOnce(runtime, 'StopPodSandbox', running);
    stopped = true;
    const removeSeconds = await allAtOnce(runtime, 'RemovePodSandbox', running);
    running.length = 0;
    await waitForShims(before.shims);
    const after = nodeFigures();
    // Against the mean of the figures just before and just after the fleet,
    // so that what the rest of the machine took or freed meanwhile, as far as
    // it went at an even pace, cancels out.
    const drop = (key) => ((before[key] + after[key]) / 2 - during[key]) / count;
    const line = {
      kind: 'fleet',
      label: args.label,
      pods: count,
      available_kib: drop('available_kib'),
      with_per_cpu_kib: drop('with_per_cpu_kib'),
      cgroups_kib: cgroups.charged / count,
      runtime_kib: -drop('runtime_pss_kib'),
      run_per_s: count / runSeconds,
      stop_remove_per_s: count / (stopSeconds + removeSeconds),
      settled: cgroups.settled,
    };
    process.stdout.write(JSON.stringify(line) + '\n');
  } finally {
    // After a failure, what did start goes before the error is reported.
    if (running.length > 0) {
      await Promise.allSettled(
        running.map(async (id) => {
          if (!stopped) await runtime.call('StopPodSandbox', { pod_sandbox_id: id });
          await runtime.call('RemovePodSandbox', { pod_sandbox_id: id });
        }),
      );
    }
    runtime.close();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

const ROWS = [
  { title: 'Memory charged to the sandbox cgroup', key: 'charged_kib', unit: 'KiB', spread: true },
  { title: "of which the process's pages (anonymous, page cache)", key: 'user_kib', unit: 'KiB' },
  { title: 'of which kernel memory', key: 'kernel_kib', unit: 'KiB' },
  {
    title: 'Usage counter as read, with pages charged ahead',
    key: 'usage_kib',
    unit: 'KiB',
    spread: true,
  },
  { title: 'Sandbox process Rss', key: 'rss_kib', unit: 'KiB' },
  { title: 'Sandbox process Private_Dirty', key: 'private_dirty_kib', unit: 'KiB' },
  { title: 'Sandbox process VmPTE', key: 'pte_kib', unit: 'KiB' },
  { title: 'RunPodSandbox', key: 'run_ms', unit: 'ms', digits: 1, spread: true },
  { title: 'StopPodSandbox', key: 'stop_ms', unit: 'ms', digits: 1, spread: true },
];

function cell(values, row) {
  const digits = row.digits || 0;
  const middle = `${median(values).toFixed(digits)} ${row.unit}`;
  if (!row.spread) return middle;
  const least = Math.min(...values).toFixed(digits);
  const most = Math.max(...values).toFixed(digits);
  return `${middle} (${least}–${most})`;
}

const FLEET_ROWS = [
  { title: 'Node memory used, per pod: MemAvailable drop', key: 'available_kib', unit: 'KiB' },
  { title: 'the same with the per-CPU free pages counted', key: 'with_per_cpu_kib', unit: 'KiB' },
  { title: "of which the sandboxes' cgroups (their sum / N)", key: 'cgroups_kib', unit: 'KiB' },
  { title: 'of which containerd and its shims (Pss growth / N)', key: 'runtime_kib', unit: 'KiB' },
  { title: 'RunPodSandbox throughput, all N asked at once', key: 'run_per_s', unit: 'pods/s' },
  {
    title: 'StopPodSandbox then RemovePodSandbox throughput',
    key: 'stop_remove_per_s',
    unit: 'pods/s',
  },
].map((row) => ({ digits: 1, spread: true, ...row }));

// One Markdown table of the medians of each label, and a note of the
// measurements whose charges never held still.
function tableOf(heading, rows, results, settleSeconds) {
  const labels = [...new Set(results.map((result) => result.label))];
  const lines = [`| ${heading} | ${labels.join(' | ')} |`, `|---${'|---'.repeat(labels.length)}|`];
  for (const row of rows) {
    const cells = labels.map((label) =>
      cell(
        results.filter((result) => result.label === label).map((result) => result[row.key]),
        row,
      ),
    );
    lines.push(`| ${row.title} | ${cells.join(' | ')} |`);
  }
  const unsettled = results.filter((result) => !result.settled);
  if (unsettled.length > 0) {
    const which = [...new Set(unsettled.map((result) => result.label))].join(', ');
    lines.push(
      '',
      `${unsettled.length} of ${results.length} (${which}): the charges still moved ` +
        `after ${settleSeconds} s.`,
    );
  }
  return lines;
}

// The fewest results any label has: the rounds every label completed.
function roundsOf(results) {
  const labels = [...new Set(results.map((result) => result.label))];
  return Math.min(...labels.map((label) => results.filter((r) => r.label === label).length));
}

function table(args) {
  const results = readOr(args[0], '')
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line));
  const pods = results.filter((result) => result.kind === undefined);
  const fleets = results.filter((result) => result.kind === 'fleet');
  const lines = tableOf(
    `Per pod sandbox, median of ${roundsOf(pods)} pods (min–max)`,
    ROWS,
    pods,
    SETTLE_DEADLINE_MS / 1000,
  );
  if (fleets.length > 0) {
    lines.push(
      '',
      ...tableOf(
        `${fleets[0].pods} pods at once, median of ${roundsOf(fleets)} rounds (min–max)`,
        FLEET_ROWS,
        fleets,
        FLEET_SETTLE_DEADLINE_MS / 1000,
      ),
    );
  }
  process.stdout.write(lines.join('\n') + '\n');
}

async function main(argv) {
  const [step, ...args] = argv;
  if (step === 'measure') return measure(options(args));
  if (step === 'fleet') return fleet(options(args));
  if (step === 'table') return table(args);
  throw new Error(
    'usage: pods.js measure --cri CRI_JS --socket SOCKET --label LABEL ' +
      '--cgroup-parent /PATH | pods.js fleet ... --pods N | pods.js table RESULTS',
  );
}

main(process.argv.slice(2)).catch((error) => {
  process.stderr.write(`pods.js: ${error.message}\n`);
  process.exitCode = 1;
});
