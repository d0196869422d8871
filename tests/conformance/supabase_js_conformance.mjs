// The local backend program driven by the hosted backend's own JavaScript
// client, along the calls the app makes: sign-up with the printed code,
// sign-in, refresh, the session handed to a second client, the tables and
// procedures of a family, a realtime insert, one object for .single(), and
// sign-out ending the session everywhere.
//
//   node supabase_js_conformance.mjs <murvello-local-backend> <folder holding node_modules/@supabase/supabase-js>
//
// Exit 0: every check held; 1: a check failed (each failure is printed); 2: it
// could not run.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [program, modules] = process.argv.slice(2);
if (!program || !modules) {
  console.error('usage: supabase_js_conformance.mjs <murvello-local-backend> <folder with node_modules>');
  process.exit(2);
}
const require = createRequire(join(modules, 'package.json'));
let createClient;
let ws;
try {
  ({ createClient } = require('@supabase/supabase-js'));
  ws = require('ws');
} catch (error) {
  console.error(`@supabase/supabase-js is not installed under ${modules} (scripts/install-deps installs it): ${error.message}`);
  process.exit(2);
}

const KEY = 'conformance-key';
const PATIENCE_MS = 60000;
const failures = [];

function check(condition, what, detail) {
  if (condition) {
    console.log(`ok    ${what}`);
  } else {
    failures.push(what);
    console.log(`FAIL  ${what}${detail === undefined ? '' : `: ${JSON.stringify(detail)}`}`);
  }
}

// Awaits the promise, or fails after `ms` (a minute unless given) naming what it waited for.
function bounded(promise, what, ms = PATIENCE_MS) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`waited ${ms / 1000} s for ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Resolves once `test` holds for something seen, polling what is seen as it grows.
function seen(list, test, what) {
  return bounded(
    new Promise((resolve) => {
      const poll = () => {
        const found = list.find(test);
        if (found !== undefined) resolve(found);
        else setTimeout(poll, 10);
      };
      poll();
    }),
    what,
  );
}

// The claims of a signed token; {} for anything that is not one.
function claimsOf(token) {
  try {
    return JSON.parse(Buffer.from(String(token).split('.')[1] ?? '', 'base64url').toString('utf8'));
  } catch {
    return {};
  }
}

const folder = mkdtempSync(join(tmpdir(), 'murvello-conformance-'));
const backend = spawn(program, ['--data', join(folder, 'backend.sqlite'), '--port', '0', '--key', KEY], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
const lines = [];
let pending = '';
backend.stdout.on('data', (chunk) => {
  pending += chunk.toString('utf8');
  const parts = pending.split('\n');
  pending = parts.pop();
  lines.push(...parts);
});
const ended = new Promise((resolve) => backend.on('exit', resolve));

const clients = [];
function client() {
  const made = createClient(url, KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: ws },
  });
  clients.push(made);
  return made;
}

let url;
async function run() {
  const listening = await seen(lines, (line) => /listening on (http:\/\/127\.0\.0\.1:\d+)/.test(line), 'the backend to listen');
  url = listening.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/)[1];

  // --- sign-up with the printed code, sign-in, refresh -------------------------
  const email = 'ana@example.com';
  const password = 'secret1';
  const guardian = client();
  const signUp = await guardian.auth.signUp({ email, password, options: { data: { locale: 'pt-BR' } } });
  check(!signUp.error && signUp.data.user && !signUp.data.session, 'sign-up asks for the e-mail code first', signUp.error);
  const printed = await seen(lines, (line) => line.includes(`e-mail for ${email}: code`), 'the printed code');
  const code = printed.match(/code (\d{6})/)[1];
  const wrong = await guardian.auth.verifyOtp({ email, token: code === '000000' ? '111111' : '000000', type: 'signup' });
  check(wrong.error && wrong.error.code === 'otp_expired', 'a wrong code is refused as the client reads it', wrong.error);
  const verified = await guardian.auth.verifyOtp({ email, token: code, type: 'signup' });
  check(!verified.error && verified.data.session, 'the printed code confirms and signs in', verified.error);

  const signedIn = await guardian.auth.signInWithPassword({ email, password });
  check(!signedIn.error && signedIn.data.session, 'sign-in with the password', signedIn.error);
  const session = signedIn.data.session;
  const userId = signedIn.data.user.id;

  const claimed = await guardian.auth.getClaims();
  check(!claimed.error && claimed.data?.claims?.sub === userId, 'getClaims reads the token', claimed.error ?? claimed.data);
  const claims = claimed.data?.claims ?? {};
  check(claims.role === 'authenticated' && claims.aud === 'authenticated' && claims.email === email,
    'the claims say role, audience and e-mail', claims);
  check(typeof claims.session_id === 'string' && claims.session_id.length > 0 && claims.exp === session.expires_at,
    'the claims say the sign-in and its expiry', claims);

  const refreshed = await guardian.auth.refreshSession();
  check(!refreshed.error && refreshed.data.session && refreshed.data.session.refresh_token !== session.refresh_token,
    'refresh turns the refresh token over', refreshed.error);
  const current = refreshed.data.session ?? session;
  check(claimsOf(current.access_token).session_id === claims.session_id, 'refresh keeps the sign-in', claimsOf(current.access_token));

  // The same session handed to another client.
  const second = client();
  const handed = await second.auth.setSession({ access_token: current.access_token, refresh_token: current.refresh_token });
  check(!handed.error && handed.data.user?.id === userId, 'setSession takes the tokens', handed.error);
  const forged = client();
  const tampered = current.access_token.split('.');
  const body = claimsOf(current.access_token);
  body.sub = '00000000-0000-4000-8000-000000000001';
  tampered[1] = Buffer.from(JSON.stringify(body)).toString('base64url');
  const refused = await forged.auth.setSession({ access_token: tampered.join('.'), refresh_token: 'x'.repeat(43) });
  check(refused.error, 'setSession refuses a token changed after signing', refused.data);

  // --- tables and procedures the app uses --------------------------------------
  const db = guardian;
  const family = await db.rpc('create_family', { p_name: 'Casa' });
  check(!family.error && typeof family.data === 'string', 'create_family answers the family id', family.error);
  const familyId = family.data;
  const member = await db.from('family_members').select('id').eq('family_id', familyId).eq('user_id', userId).limit(1);
  check(!member.error && member.data?.length === 1, 'the guardian reads its member row', member.error ?? member.data);
  const profile = await db.from('profiles').select('id,email,display_name,locale').eq('id', userId).single();
  check(!profile.error && profile.data && !Array.isArray(profile.data) && profile.data.email === email,
    '.single() answers one object', profile.error ?? profile.data);
  const none = await db.from('profiles').select('id').eq('id', '00000000-0000-4000-8000-000000000002').single();
  check(none.error && none.error.code === 'PGRST116', '.single() of no row is PGRST116', none.error ?? none.data);
  const notOne = await db.from('profiles').select('id').eq('id', userId).maybeSingle();
  check(!notOne.error && notOne.data?.id === userId, '.maybeSingle() answers the row', notOne.error ?? notOne.data);

  const inserted = await db.from('rule_sets')
    .insert({ family_id: familyId, name: 'Escola', mode: 'parental', version: 1 })
    .select();
  check(!inserted.error && inserted.data?.length === 1 && inserted.data[0].name === 'Escola', 'an insert returns its row',
    inserted.error ?? inserted.data);
  const ruleSetId = inserted.data?.[0]?.id;
  const updated = await db.from('rule_sets').update({ version: 2 }).eq('id', ruleSetId).select();
  check(!updated.error && updated.data?.[0]?.version === 2, 'an update returns the row changed', updated.error ?? updated.data);
  const upserted = await db.from('rules').upsert(
    { id: '5d1c6a4e-0000-4000-8000-000000000001', rule_set_id: ruleSetId, external_id: 'r1', action: 'block', priority: 1,
      target: { kind: 'domain', value: 'example.com' } },
    { onConflict: 'id' },
  ).select();
  check(!upserted.error && upserted.data?.length === 1, 'an upsert on the id', upserted.error ?? upserted.data);
  const stranger = await client().from('rule_sets').select('id');
  check(!stranger.error && stranger.data?.length === 0, 'the key alone reads no family row', stranger.error ?? stranger.data);

  // --- a realtime insert, once, to the binding that matches ----------------------
  await db.realtime.setAuth(current.access_token);
  const changes = [];
  const statuses = [];
  const channel = db.channel(`murvello:${familyId}`)
    .on('postgres_changes', { event: '*', schema: 'public', table: 'devices' }, (change) => changes.push(['devices', change]))
    .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'family_members' },
      (change) => changes.push(['family_members', change]))
    .subscribe((status, error) => statuses.push([status, error?.message]));
  const subscribed = await seen(statuses, () => true, 'the channel to answer its join');
  check(subscribed[0] === 'SUBSCRIBED', 'the family channel subscribes', statuses);
  const invite = await db.rpc('create_invite', { p_family_id: familyId, p_display_name: 'Bia', p_role: 'dependent' });
  check(!invite.error && typeof invite.data === 'string', 'create_invite answers the code', invite.error);
  const arrived = await seen(changes, ([table]) => table === 'family_members', 'the invite\'s insert');
  check(arrived[1].eventType === 'INSERT' && arrived[1].new?.invite_code === invite.data,
    'the insert reaches its listener with the new row', arrived[1]);
  check(!Number.isNaN(Date.parse(arrived[1].commit_timestamp)) &&
        Math.abs(Date.parse(arrived[1].commit_timestamp) - Date.now()) < PATIENCE_MS,
    'the change carries its own time', arrived[1].commit_timestamp);

  // A computer pairs with the code (the key alone), the guardian sees it.
  const pairing = client();
  const paired = await pairing.rpc('device_pair', {
    p_code: invite.data, p_device_token: 'd'.repeat(44), p_platform: 'windows', p_device_name: 'PC', p_time_zone: 'UTC',
  });
  check(!paired.error && paired.data?.family_id === familyId, 'device_pair with the code', paired.error ?? paired.data);
  const device = await seen(changes, ([table]) => table === 'devices', 'the paired computer\'s insert');
  check(device[1].eventType === 'INSERT', 'the computer\'s insert reaches the devices listener', device[1]);
  const devices = await db.from('devices').select('id,name').order('created_at', { ascending: true });
  check(!devices.error && devices.data?.some((row) => row.name === 'PC'), 'the guardian lists the computer', devices.error ?? devices.data);
  // Quiet for a moment: nothing arrives twice.
  await new Promise((resolve) => setTimeout(resolve, 300));
  const invites = changes.filter(([table, change]) => table === 'family_members' && change.new?.invite_code === invite.data &&
    change.eventType === 'INSERT');
  check(invites.length === 1, 'each change arrives once', invites.length);
  await db.removeChannel(channel);

  // --- sign-out ends the session for every holder --------------------------------
  const out = await guardian.auth.signOut();
  check(!out.error, 'sign-out', out.error);
  const after = await second.auth.getUser();
  check(after.error && after.error.name === 'AuthSessionMissingError', 'the ended session is missing to the client', after.error);
  const left = await second.auth.getSession();
  check(!left.data.session, 'the client drops the ended session', left.data);
  const again = await client().auth.signInWithPassword({ email, password });
  check(!again.error && again.data.session, 'signing in again', again.error);
}

let exitCode = 0;
try {
  await bounded(run(), 'the whole conformance run', 2.5 * PATIENCE_MS);
} catch (error) {
  failures.push(error.message);
  console.log(`FAIL  ${error.stack ?? error.message}`);
}
for (const made of clients) {
  try {
    await made.removeAllChannels();
  } catch {
    // a client already closed
  }
}
backend.kill('SIGTERM');
await bounded(ended, 'the backend to end').catch(() => backend.kill('SIGKILL'));
rmSync(folder, { recursive: true, force: true });
if (failures.length > 0) {
  console.log(`${failures.length} check(s) failed`);
  exitCode = 1;
} else {
  console.log('every check held');
}
process.exit(exitCode);
