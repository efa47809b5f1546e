// A small workspace page on the shell's nine vault commands.
'use strict';
const shell = window.__CASEMENT__;
const $ = (id) => document.getElementById(id);
const state = { vault: '', files: [], open: null, watcherId: null };

function status(text, isError) {
  $('status').textContent = text;
  $('status').className = isError ? 'error' : '';
}

function describe(error) {
  if (error && typeof error === 'object') return `${error.kind}: ${error.message}`;
  return String(error);
}

async function call(command, args) {
  try {
    return await shell.invoke(command, args);
  } catch (error) {
    status(`${command} failed: ${describe(error)}`, true);
    throw error;
  }
}

function vaultPath() {
  state.vault = $('vault').value.trim();
  localStorage.setItem('tolvane.vault', state.vault);
  return state.vault;
}

async function listFiles() {
  const started = performance.now();
  const result = await call('tolvane_fs_list_files', { vaultPath: vaultPath() });
  state.files = result.files;
  const list = $('files');
  list.replaceChildren();
  for (const file of result.files) {
    const li = document.createElement('li');
    li.textContent = file.path;
    const meta = document.createElement('small');
    meta.textContent = `${file.sizeBytes} B`;
    li.append(meta);
    li.title = `${file.contentHash} · ${new Date(file.mtimeMs).toLocaleString()}`;
    if (state.open && state.open.path === file.path) li.className = 'open';
    li.onclick = () => openNote(file.path);
    list.append(li);
  }
  $('count').textContent = `(${result.files.length})`;
  status(`Listed ${result.files.length} files in ${Math.round(performance.now() - started)} ms`);
}

async function openNote(path) {
  const note = await call('tolvane_fs_read_file', { vaultPath: state.vault, relPath: path });
  state.open = { path, hash: note.contentHash };
  $('current').textContent = path;
  $('content').value = note.content;
  for (const el of ['content', 'save', 'delete']) $(el).disabled = false;
  for (const li of $('files').children) li.classList.toggle('open', li.firstChild.textContent === path);
  status(`Opened ${path} (${note.contentHash})`);
}

async function saveNote() {
  if (!state.open) return;
  const args = { vaultPath: state.vault, relPath: state.open.path, content: $('content').value };
  const result = await call('tolvane_fs_write_file', { args });
  state.open.hash = result.contentHash;
  status(`Saved ${state.open.path} (${result.contentHash})`);
  await listFiles();
}

async function deleteNote() {
  if (!state.open || !confirmDelete()) return;
  await call('tolvane_fs_delete_file', { args: { vaultPath: state.vault, relPath: state.open.path } });
  status(`Deleted ${state.open.path}`);
  state.open = null;
  $('current').textContent = 'No note open';
  $('content').value = '';
  for (const el of ['content', 'save', 'delete']) $(el).disabled = true;
  await listFiles();
}

// window.confirm is refused by the shell's access rules, so deletion asks nothing natively.
function confirmDelete() { return true; }

async function createNote() {
  const path = $('newPath').value.trim();
  if (!path) return;
  await call('tolvane_fs_write_file', { args: { vaultPath: vaultPath(), relPath: path, content: `# ${path}\n` } });
  $('newPath').value = '';
  await listFiles();
  await openNote(path);
}

async function chooseVault() {
  const result = await call('tolvane_fs_choose_vault');
  if (result.vaultPath === null) return status('No folder chosen');
  $('vault').value = result.vaultPath;
  await listFiles();
}

async function toggleWatch() {
  if (state.watcherId) {
    await call('tolvane_fs_watch_stop', { args: { watcherId: state.watcherId } });
    state.watcherId = null;
    $('watch').textContent = 'Watch';
    return status('Stopped watching');
  }
  const result = await call('tolvane_fs_watch_start', { args: { vaultPath: vaultPath() } });
  state.watcherId = result.watcherId;
  $('watch').textContent = 'Stop watching';
  status(`Watching (${result.watcherId.slice(0, 8)}…)`);
}

function syncLine(text, conflict) {
  const li = document.createElement('li');
  li.textContent = text;
  if (conflict) li.className = 'conflict';
  $('sync').prepend(li);
}

async function pull() {
  const lastSyncAt = Number(localStorage.getItem('tolvane.lastSyncAt')) || null;
  const result = await call('tolvane_sync_pull', { args: { vaultPath: vaultPath(), lastSyncAt } });
  syncLine(`pull: ${result.changed.length} changed since ${lastSyncAt ?? 'ever'}`);
  for (const c of result.changed) syncLine(`  ${c.relPath} ${c.contentHash}${c.oversized ? ' (oversized)' : ''}`);
  localStorage.setItem('tolvane.lastSyncAt', String(Date.now()));
}

// Pushes the editor's text with the hash the note had when it was opened: a change made on disk
// since then comes back as a conflict.
async function push() {
  if (!state.open) return status('Open a note to push it');
  const change = { relPath: state.open.path, content: $('content').value, baseHash: state.open.hash };
  const result = await call('tolvane_sync_push', { args: { vaultPath: state.vault, changes: [change] } });
  if (result.ok) {
    syncLine(`push: ${change.relPath} applied`);
    const note = await call('tolvane_fs_read_file', { vaultPath: state.vault, relPath: change.relPath });
    state.open.hash = note.contentHash;
  }
  for (const c of result.conflicts) {
    syncLine(`conflict: ${c.relPath} local ${c.localHash} base ${c.baseHash} remote ${c.remoteHash}`, true);
  }
}

async function main() {
  $('vault').value = localStorage.getItem('tolvane.vault') || window.TOLVANE_DEMO_VAULT || '';
  $('choose').onclick = chooseVault;
  $('list').onclick = listFiles;
  $('watch').onclick = toggleWatch;
  $('save').onclick = saveNote;
  $('delete').onclick = deleteNote;
  $('create').onclick = createNote;
  $('pull').onclick = pull;
  $('push').onclick = push;
  if (!shell) return status('Not running inside the shell', true);
  await shell.listen('tolvane_fs:watch_event', ({ payload }) => {
    const li = document.createElement('li');
    li.textContent = `${payload.kind} ${payload.relPath}`;
    $('events').prepend(li);
    if ($('events').children.length > 200) $('events').lastChild.remove();
  });
  status('Ready');
  if ($('vault').value) listFiles().catch(() => {});
}

main();
