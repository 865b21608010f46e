#!/usr/bin/env node
// Prints what pst-extractor reads in a PST as sorted, comparable lines, for the oracle tests.
//
//   node pst_listing.js FILE.pst TOP_FOLDER_NAME
//
// One line per folder ("F path<TAB>container class<TAB>item count") and per message
// ("M path<TAB>fields..."): the
// subject, the digests of the plain, HTML and RTF bodies, the sender, the submit and delivery
// times, the recipients and, per attachment, its name and the SHA-1 of its bytes (an embedded
// message by its own fields, or by its name where the reader does not open it). Paths are the folder names below the named top
// folder joined by '/'; the top folder's own items are listed under the path ".".
//
// A reader that cannot parse the file exits with status 2 and the reason on stderr. The caller
// runs this under a timeout: the reader can loop on a table it does not understand.
'use strict';

const crypto = require('crypto');
const path = require('path');
const { PSTFile } = require(path.join(__dirname, 'node_modules', 'pst-extractor'));

function digest(data) {
  if (data === undefined || data === null || data.length === 0) return '-';
  return crypto.createHash('sha1').update(data).digest('hex').slice(0, 16);
}

function clean(text) {
  return String(text === undefined || text === null ? '' : text).replace(/[\t\r\n]/g, ' ');
}

function time(value) {
  return value instanceof Date && !isNaN(value.getTime()) ? value.toISOString() : '-';
}

function attachmentBytes(attachment) {
  const stream = attachment.fileInputStream;
  if (!stream) return Buffer.alloc(0);
  const bytes = Buffer.alloc(stream.length.toNumber());
  if (bytes.length > 0) stream.readCompletely(bytes);
  return bytes;
}

function describeMessage(message, depth) {
  const fields = [
    clean(message.subject),
    'body=' + digest(message.body),
    'html=' + digest(message.bodyHTML),
    'rtf=' + digest(message.bodyRTF),
    'from=' + clean(message.senderName) + ' <' + clean(message.senderEmailAddress) + '>',
    'sent=' + time(message.clientSubmitTime),
    'received=' + time(message.messageDeliveryTime),
  ];
  const recipients = [];
  for (let i = 0; i < message.numberOfRecipients; i++) {
    const r = message.getRecipient(i);
    if (r) recipients.push(r.recipientType + ':' + clean(r.displayName) + ' <' + clean(r.emailAddress) + '>');
  }
  recipients.sort();
  fields.push('to=[' + recipients.join('; ') + ']');
  const attachments = [];
  for (let i = 0; i < message.numberOfAttachments; i++) {
    const a = message.getAttachment(i);
    const name = clean(a.longFilename || a.filename);
    if (a.attachMethod === 5) {
      // An embedded message: its stored form is the writer's own (node IDs, layout), so it is
      // listed by its contents when the reader opens it, else by its name only.
      const embedded = depth < 8 ? a.embeddedPSTMessage : null;
      attachments.push(embedded ? 'message{' + describeMessage(embedded, depth + 1) + '}' : name + ':message');
    } else {
      attachments.push(name + ':' + digest(attachmentBytes(a)));
    }
  }
  attachments.sort();
  fields.push('attachments=[' + attachments.join('; ') + ']');
  return fields.join('\t');
}

function listFolder(folder, folderPath, lines) {
  let count = 0;
  if (folder.contentCount > 0) {
    folder.moveChildCursorTo(0);
    for (let item = folder.getNextChild(); item; item = folder.getNextChild()) {
      lines.push('M ' + folderPath + '\t' + describeMessage(item, 0));
      count++;
    }
  }
  lines.push('F ' + folderPath + '\t' + clean(folder.containerClass) + '\t' + count);
}

function walk(folder, folderPath, lines, depth) {
  if (depth > 64) throw new Error('folder tree deeper than 64 at ' + folderPath);
  // A folder that says it has none may still list subfolders (a damaged source): those are
  // listed too, as a copy lists them.
  let subs = [];
  if (folder.hasSubfolders) {
    subs = folder.getSubFolders();
  } else {
    try {
      subs = folder.getSubFolders();
    } catch (error) {
      subs = [];
    }
  }
  for (const sub of subs) {
    const subPath = folderPath === '' ? clean(sub.displayName) : folderPath + '/' + clean(sub.displayName);
    listFolder(sub, subPath, lines);
    walk(sub, subPath, lines, depth + 1);
  }
}

function main() {
  const file = process.argv[2];
  const topName = process.argv[3];
  if (!file || topName === undefined) {
    process.stderr.write('usage: pst_listing.js FILE.pst TOP_FOLDER_NAME\n');
    process.exit(64);
  }
  const lines = [];
  let pst;
  try {
    pst = new PSTFile(path.resolve(file));
    const root = pst.getRootFolder();
    const top = root.getSubFolders().find((folder) => folder.displayName === topName);
    if (!top) throw new Error('no top folder named ' + topName);
    listFolder(top, '.', lines);
    walk(top, '', lines, 0);
  } catch (error) {
    process.stderr.write(file + ': ' + (error && error.message ? error.message : error) + '\n');
    process.exit(2);
  } finally {
    if (pst) pst.close();
  }
  lines.sort();
  process.stdout.write(lines.join('\n') + (lines.length ? '\n' : ''));
}

main();
