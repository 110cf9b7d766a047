#!/usr/bin/env node
// Drives the dashboard page in headless Chromium (Debian's, found on PATH or in $CHROMIUM) the
// way a reader would, and prints what the page shows after each step as one JSON line.
//
//   node drive.js PAGE [STEPS_JSON]
//
// STEPS_JSON is an array of steps, each one of:
//   {"do": "look"}                              nothing: what the page shows now
//   {"do": "show", "label": TEXT}               the "Show" radio button whose name holds TEXT
//   {"do": "select", "label": L, "option": O}   the option O of the select labelled L
//   {"do": "search", "text": T}                 types T into the search box
//   {"do": "sort", "column": C}                 clicks the header C
//   {"do": "pager", "button": B}                clicks the pager button B (First, Next, ...)
//   {"do": "viewport", "width": W}              resizes the window to W pixels
//   {"do": "audit"}                             text contrast and horizontal overflow
// The first line reports the load: {"step": "load", "ms": ..., "errors": [...]}; every line
// but the audit's carries the table's status, caption, header, sort order and rows with links,
// and how many milliseconds the step took until the table showed its outcome ("ms"; for a
// search that includes the page's wait for the typing to stop); and the runs: the notice of
// failed runs ("notice": its heading, each item's times, cause and fix, and the scan shown;
// null when there is none) and the rows of the table of runs ("runs").
'use strict';

const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('chromium is not on PATH (tools/install-deps installs it); or set CHROMIUM');
  }
}

// What the defect table shows, read from the document.
function table() {
  const t = document.getElementById('defects');
  const cell = (c) => {
    const a = c.querySelector('a');
    return a ? { text: c.textContent, href: a.getAttribute('href') } : { text: c.textContent };
  };
  const head = [...t.tHead.rows[0].cells];
  const notice = document.getElementById('run-notice');
  const runs = document.getElementById('runs');
  const text = (el, selector) => {
    const found = el.querySelector(selector);
    return found ? found.textContent : null;
  };
  return {
    status: document.getElementById('defects-status').textContent,
    caption: t.caption.textContent,
    page: document.getElementById('page-info').textContent,
    // The column names without the sort arrow.
    header: head.map((c) => (c.querySelector('button') || c).firstChild.textContent),
    sort: head.map((c) => c.getAttribute('aria-sort')),
    rows: [...t.tBodies[0].rows].map((r) => [...r.cells].map(cell)),
    // Elements that only the data could have brought in (the page has two scripts of its own
    // and no b element): there must be none.
    stray: document.scripts.length - 2 + document.querySelectorAll('b').length,
    // The notice of failed runs and the table of runs, as the reader sees them.
    notice: notice && {
      heading: text(notice, 'h2'),
      items: [...notice.querySelectorAll('li')].map((li) => ({
                                                      when: text(li, '.when'),
                                                      cause: text(li, '.cause'),
                                                      fix: text(li, '.fix'),
                                                      text: li.textContent,
                                                    })),
      scan: text(notice, '#shown-scan'),
    },
    runs: runs ? [...runs.tBodies[0].rows].map((r) => [...r.cells].map((c) => c.textContent)) : [],
  };
}

// Every element with text of its own whose colour has less than 4.5:1 contrast against the
// background behind it, and how much wider than the window the page is.
function audit() {
  const rgb = (s) => (s.match(/[\d.]+/g) || []).map(Number);
  const luminance = ([r, g, b]) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const background = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const c = rgb(getComputedStyle(e).backgroundColor);
      if (c.length === 3 || (c.length === 4 && c[3] > 0)) return c.slice(0, 3);
    }
    return [255, 255, 255];
  };
  const low = [];
  let checked = 0;
  for (const el of document.querySelectorAll('body *')) {
    const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
    if (!own || (el.closest('svg') && el.tagName !== 'text')) continue;
    if (el.closest('details:not([open])')) continue;
    const style = getComputedStyle(el);
    if (style.visibility === 'hidden' || style.display === 'none') continue;
    const fg = rgb(el.tagName === 'text' ? style.fill : style.color).slice(0, 3);
    const [a, b] = [luminance(fg), luminance(background(el))].sort((x, y) => y - x);
    const ratio = (a + 0.05) / (b + 0.05);
    checked++;
    if (ratio < 4.5) low.push({ element: el.tagName, text: el.textContent.slice(0, 40), ratio });
  }
  const root = document.documentElement;
  // How much wider than its region the defect table is (it scrolls inside it then).
  const region = document.getElementById('defects').parentElement;
  return {
    checked,
    lowContrast: low,
    overflow: root.scrollWidth - root.clientWidth,
    defectsOverflow: region.scrollWidth - region.clientWidth
  };
}

async function main() {
  const [pageFile, stepsJson] = process.argv.slice(2);
  if (!pageFile) throw new Error('usage: drive.js PAGE [STEPS_JSON]');
  const steps = JSON.parse(stepsJson || '[]');
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    // Chromium's sandbox cannot start as root; everyone else keeps it.
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  try {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    // Nothing may be fetched at view time: every request but the page itself is refused and
    // reported.
    const url = pathToFileURL(path.resolve(pageFile)).href;
    const requests = [];
    await context.route('**/*', (route) => {
      if (route.request().url() === url) return route.continue();
      requests.push(route.request().url());
      return route.abort();
    });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });

    const renders = () => page.evaluate(() => Number(document.documentElement.dataset.renders || 0));
    const start = Date.now();
    await page.goto(url, { waitUntil: 'load', timeout: 60000 });
    await page.waitForFunction(() => document.documentElement.dataset.renders, null,
      { timeout: 60000 });
    const ms = Date.now() - start;
    console.log(JSON.stringify({ step: 'load', ms, errors, requests, ...(await page.evaluate(table)) }));

    for (const step of steps) {
      if (step.do === 'audit') {
        console.log(JSON.stringify({ step: 'audit', ...(await page.evaluate(audit)) }));
        continue;
      }
      const before = await renders();
      const began = Date.now();
      let rendersAgain = true;
      switch (step.do) {
        case 'look': rendersAgain = false; break;
        case 'show': await page.getByRole('radio', { name: step.label }).check(); break;
        case 'select':
          await page.getByLabel(step.label, { exact: true }).selectOption({ label: step.option });
          break;
        case 'search': await page.getByRole('searchbox', { name: 'Search' }).fill(step.text); break;
        case 'sort':
          await page.locator('#defects thead')
            .getByRole('button', { name: step.column, exact: true }).click();
          break;
        case 'pager':
          await page.locator('.pager').getByRole('button', { name: step.button, exact: true })
            .click();
          break;
        case 'viewport':
          await page.setViewportSize({ width: step.width, height: 800 });
          rendersAgain = false;
          break;
        default: throw new Error('unknown step ' + JSON.stringify(step));
      }
      if (rendersAgain) {
        await page.waitForFunction((n) => Number(document.documentElement.dataset.renders) > n,
          before, { timeout: 10000 });
      }
      const took = Date.now() - began;
      console.log(JSON.stringify({ step: step.do, ms: took, errors, ...(await page.evaluate(table)) }));
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error('drive.js: ' + ((e && e.stack) || e));
  process.exit(1);
});
