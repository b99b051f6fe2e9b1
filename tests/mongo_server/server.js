// A small MongoDB wire-protocol server for the tests: in memory, one process,
// no authentication. It answers the legacy OP_QUERY handshake that
// mongo-c-driver sends first and OP_MSG afterwards, with the commands the
// client uses. Query, sort and update semantics come from mingo.
//
//   node server.js --port PORT
'use strict';

const net = require('net');
const { BSON, ObjectId, Long } = require('bson');
const mingo = require('mingo');
const { updateMany, updateOne } = require('mingo/updater');

const OP_REPLY = 1;
const OP_QUERY = 2004;
const OP_MSG = 2013;

const portArg = process.argv.indexOf('--port');
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 27017;

const databases = new Map(); // name -> Map(collection -> array of documents)
const cursors = new Map(); // id (string) -> {ns, docs}
let nextCursorId = 1n;
let nextRequestId = 1;
let nextConnectionId = 1;

class CommandError extends Error {
  constructor(code, codeName, message) {
    super(message);
    this.code = code;
    this.codeName = codeName;
  }
}

function collection(db, name, create) {
  let colls = databases.get(db);
  if (!colls) {
    if (!create) return [];
    colls = new Map();
    databases.set(db, colls);
  }
  let docs = colls.get(name);
  if (!docs) {
    if (!create) return [];
    docs = [];
    colls.set(name, docs);
  }
  return docs;
}

// BSON values mingo cannot compare by themselves become comparable texts in
// a shadow copy used only for matching.
function comparable(value) {
  if (value instanceof ObjectId) return `\u0000ObjectId:${value.toHexString()}`;
  if (Long.isLong(value)) return value.toNumber();
  if (Array.isArray(value)) return value.map(comparable);
  if (value && typeof value === 'object' && !(value instanceof Date) && value._bsontype === undefined) {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = comparable(v);
    return out;
  }
  if (value && value._bsontype === 'Decimal128') return Number(value.toString());
  return value;
}

function matcher(filter) {
  const query = new mingo.Query(comparable(filter || {}));
  return (doc) => query.test(comparable(doc));
}

function sortDocs(docs, sort) {
  if (!sort || Object.keys(sort).length === 0) return docs;
  const pairs = docs.map((doc) => ({ doc, key: comparable(doc) }));
  const sorted = mingo.find(pairs.map((p, i) => ({ ...p.key, __i: i })), {}).sort(sort).all();
  return sorted.map((s) => pairs[s.__i].doc);
}

function project(docs, projection) {
  if (!projection || Object.keys(projection).length === 0) return docs;
  const include = Object.entries(projection).filter(([k]) => k !== '_id').some(([, v]) => v);
  return docs.map((doc) => {
    const out = {};
    if (include) {
      if (projection._id !== 0 && projection._id !== false && '_id' in doc) out._id = doc._id;
      for (const [k, v] of Object.entries(projection)) if (v && k !== '_id' && k in doc) out[k] = doc[k];
    } else {
      for (const [k, v] of Object.entries(doc)) if (!(k in projection) || projection[k]) out[k] = v;
    }
    return out;
  });
}

function cursorReply(ns, docs, batchSize, key) {
  const size = batchSize > 0 ? batchSize : 101;
  const batch = docs.slice(0, size);
  let id = Long.fromNumber(0);
  if (docs.length > size) {
    const cid = nextCursorId++;
    cursors.set(cid.toString(), { ns, docs: docs.slice(size) });
    id = Long.fromBigInt(cid);
  }
  return { cursor: { [key]: batch, id, ns }, ok: 1 };
}

function hello(doc) {
  const reply = {
    helloOk: true,
    ismaster: true,
    isWritablePrimary: true,
    maxBsonObjectSize: 16 * 1024 * 1024,
    maxMessageSizeBytes: 48000000,
    maxWriteBatchSize: 100000,
    localTime: new Date(),
    logicalSessionTimeoutMinutes: 30,
    connectionId: nextConnectionId++,
    minWireVersion: 0,
    maxWireVersion: 17,
    readOnly: false,
    ok: 1,
  };
  if (doc.hello !== undefined) delete reply.ismaster;
  return reply;
}

function num(v, fallback) {
  if (v === undefined || v === null) return fallback;
  return Long.isLong(v) ? v.toNumber() : Number(v);
}

function applyUpdate(docs, spec) {
  const match = matcher(spec.q);
  const u = spec.u;
  const isPipeline = Array.isArray(u);
  const isReplacement = !isPipeline && Object.keys(u).every((k) => !k.startsWith('$'));
  let n = 0;
  let modified = 0;
  for (let i = 0; i < docs.length; i++) {
    if (!match(docs[i])) continue;
    n++;
    if (isReplacement) {
      docs[i] = { _id: docs[i]._id, ...u };
      modified++;
    } else {
      const changed = updateOne([docs[i]], {}, u, { arrayFilters: spec.arrayFilters });
      if (changed.modifiedCount > 0) modified++;
    }
    if (!spec.multi) break;
  }
  let upserted;
  if (n === 0 && spec.upsert) {
    const doc = isReplacement ? { ...u } : {};
    if (!isReplacement) {
      for (const [k, v] of Object.entries(spec.q || {})) if (!k.startsWith('$')) doc[k] = v;
      updateMany([doc], {}, u);
    }
    if (doc._id === undefined) doc._id = new ObjectId();
    docs.push(doc);
    upserted = doc._id;
  }
  return { n: upserted !== undefined ? 1 : n, modified, upserted };
}

function runCommand(db, doc, sequences) {
  const name = Object.keys(doc)[0];
  const arg = doc[name];
  switch (name.toLowerCase()) {
    case 'hello':
    case 'ismaster':
      return hello(doc);
    case 'ping':
    case 'endsessions':
    case 'killallsessions':
    case 'getlasterror':
      return { ok: 1 };
    case 'buildinfo':
      return { version: '6.0.0', versionArray: [6, 0, 0, 0], maxBsonObjectSize: 16777216, ok: 1 };
    case 'saslstart':
    case 'saslcontinue':
    case 'authenticate':
      throw new CommandError(18, 'AuthenticationFailed', 'Authentication failed.');
    case 'listdatabases': {
      const list = [...databases.keys()].map((n) => ({ name: n, sizeOnDisk: 0, empty: false }));
      return { databases: list, totalSize: 0, ok: 1 };
    }
    case 'listcollections': {
      const colls = databases.get(db) || new Map();
      let list = [...colls.keys()].map((n) => ({ name: n, type: 'collection', options: {}, info: { readOnly: false } }));
      if (doc.filter) list = list.filter(matcher(doc.filter));
      return cursorReply(`${db}.$cmd.listCollections`, list, num(doc.cursor && doc.cursor.batchSize, 0), 'firstBatch');
    }
    case 'find': {
      let docs = collection(db, arg, false).filter(matcher(doc.filter));
      docs = sortDocs(docs, doc.sort);
      const skip = num(doc.skip, 0);
      const limit = Math.abs(num(doc.limit, 0));
      docs = docs.slice(skip, limit > 0 ? skip + limit : undefined);
      docs = project(docs, doc.projection);
      const batch = doc.singleBatch ? docs.length || 1 : num(doc.batchSize, 0);
      return cursorReply(`${db}.${arg}`, docs, batch, 'firstBatch');
    }
    case 'getmore': {
      const key = (Long.isLong(arg) ? arg.toBigInt() : BigInt(arg)).toString();
      const cur = cursors.get(key);
      if (!cur) throw new CommandError(43, 'CursorNotFound', `cursor id ${key} not found`);
      const size = num(doc.batchSize, 0) > 0 ? num(doc.batchSize, 0) : cur.docs.length;
      const batch = cur.docs.splice(0, size);
      const done = cur.docs.length === 0;
      if (done) cursors.delete(key);
      return { cursor: { nextBatch: batch, id: done ? Long.fromNumber(0) : arg, ns: cur.ns }, ok: 1 };
    }
    case 'killcursors': {
      const killed = [];
      for (const id of doc.cursors || []) {
        const key = (Long.isLong(id) ? id.toBigInt() : BigInt(id)).toString();
        if (cursors.delete(key)) killed.push(id);
      }
      return { cursorsKilled: killed, cursorsNotFound: [], cursorsAlive: [], cursorsUnknown: [], ok: 1 };
    }
    case 'aggregate': {
      const docs = collection(db, arg, false);
      const pipeline = doc.pipeline || [];
      // Stages that filter run on comparable shadows; the rest on the documents.
      const out = mingo.aggregate(docs.map(comparable), pipeline);
      return cursorReply(`${db}.${arg}`, out, num(doc.cursor && doc.cursor.batchSize, 0), 'firstBatch');
    }
    case 'count': {
      let docs = collection(db, arg, false).filter(matcher(doc.query));
      const skip = num(doc.skip, 0);
      const limit = Math.abs(num(doc.limit, 0));
      docs = docs.slice(skip, limit > 0 ? skip + limit : undefined);
      return { n: docs.length, ok: 1 };
    }
    case 'insert': {
      const docs = collection(db, arg, true);
      const incoming = doc.documents || sequences.documents || [];
      for (const d of incoming) {
        if (d._id === undefined) d._id = new ObjectId();
        docs.push(d);
      }
      return { n: incoming.length, ok: 1 };
    }
    case 'update': {
      const docs = collection(db, arg, true);
      const updates = doc.updates || sequences.updates || [];
      let n = 0;
      let nModified = 0;
      const upserted = [];
      updates.forEach((spec, index) => {
        const r = applyUpdate(docs, spec);
        n += r.n;
        nModified += r.modified;
        if (r.upserted !== undefined) upserted.push({ index, _id: r.upserted });
      });
      const reply = { n, nModified, ok: 1 };
      if (upserted.length) reply.upserted = upserted;
      return reply;
    }
    case 'delete': {
      const docs = collection(db, arg, false);
      const deletes = doc.deletes || sequences.deletes || [];
      let n = 0;
      for (const spec of deletes) {
        const match = matcher(spec.q);
        const one = num(spec.limit, 0) === 1;
        for (let i = 0; i < docs.length; i++) {
          if (match(docs[i])) {
            docs.splice(i, 1);
            i--;
            n++;
            if (one) break;
          }
        }
      }
      return { n, ok: 1 };
    }
    case 'create':
      collection(db, arg, true);
      return { ok: 1 };
    case 'drop': {
      const colls = databases.get(db);
      if (!colls || !colls.delete(arg)) throw new CommandError(26, 'NamespaceNotFound', 'ns not found');
      return { ns: `${db}.${arg}`, nIndexesWas: 1, ok: 1 };
    }
    case 'dropdatabase':
      databases.delete(db);
      return { dropped: db, ok: 1 };
    default:
      throw new CommandError(59, 'CommandNotFound', `no such command: '${name}'`);
  }
}

function answer(db, doc, sequences) {
  try {
    return runCommand(db, doc, sequences);
  } catch (e) {
    if (e instanceof CommandError) return { ok: 0, errmsg: e.message, code: e.code, codeName: e.codeName };
    return { ok: 0, errmsg: String(e && e.message ? e.message : e), code: 1, codeName: 'InternalError' };
  }
}

function header(length, responseTo, opCode) {
  const b = Buffer.alloc(16);
  b.writeInt32LE(length, 0);
  b.writeInt32LE(nextRequestId++, 4);
  b.writeInt32LE(responseTo, 8);
  b.writeInt32LE(opCode, 12);
  return b;
}

function opMsgReply(requestId, reply) {
  const body = BSON.serialize(reply);
  const flags = Buffer.alloc(5); // flagBits 0, section kind 0
  return Buffer.concat([header(16 + 5 + body.length, requestId, OP_MSG), flags, body]);
}

function opReply(requestId, reply) {
  const body = BSON.serialize(reply);
  const fixed = Buffer.alloc(20);
  fixed.writeInt32LE(0, 0); // responseFlags
  fixed.writeBigInt64LE(0n, 4); // cursorID
  fixed.writeInt32LE(0, 12); // startingFrom
  fixed.writeInt32LE(1, 16); // numberReturned
  return Buffer.concat([header(16 + 20 + body.length, requestId, OP_REPLY), fixed, body]);
}

const deserializeOptions = { promoteLongs: false, promoteValues: true };

function handleMessage(socket, msg) {
  const requestId = msg.readInt32LE(4);
  const opCode = msg.readInt32LE(12);
  if (opCode === OP_QUERY) {
    let pos = 20;
    const end = msg.indexOf(0, pos);
    const fullName = msg.toString('utf8', pos, end);
    pos = end + 1 + 8; // numberToSkip, numberToReturn
    const size = msg.readInt32LE(pos);
    let doc = BSON.deserialize(msg.subarray(pos, pos + size), deserializeOptions);
    if (doc.$query) doc = doc.$query;
    const db = fullName.split('.')[0];
    socket.write(opReply(requestId, answer(db, doc, {})));
    return;
  }
  if (opCode !== OP_MSG) return; // nothing else is spoken here
  const flagBits = msg.readUInt32LE(16);
  const end = flagBits & 1 ? msg.length - 4 : msg.length;
  let pos = 20;
  let body = null;
  const sequences = {};
  while (pos < end) {
    const kind = msg[pos++];
    if (kind === 0) {
      const size = msg.readInt32LE(pos);
      body = BSON.deserialize(msg.subarray(pos, pos + size), deserializeOptions);
      pos += size;
    } else {
      const size = msg.readInt32LE(pos);
      const sectionEnd = pos + size;
      let p = pos + 4;
      const idEnd = msg.indexOf(0, p);
      const id = msg.toString('utf8', p, idEnd);
      p = idEnd + 1;
      const docs = [];
      while (p < sectionEnd) {
        const dsize = msg.readInt32LE(p);
        docs.push(BSON.deserialize(msg.subarray(p, p + dsize), deserializeOptions));
        p += dsize;
      }
      sequences[id] = docs;
      pos = sectionEnd;
    }
  }
  if (!body) return;
  const db = body.$db || 'admin';
  const reply = answer(db, body, sequences);
  if (!(flagBits & 2)) socket.write(opMsgReply(requestId, reply)); // moreToCome: no reply
}

const server = net.createServer((socket) => {
  let buffered = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    while (buffered.length >= 4) {
      const length = buffered.readInt32LE(0);
      if (buffered.length < length) break;
      const msg = buffered.subarray(0, length);
      buffered = buffered.subarray(length);
      try {
        handleMessage(socket, msg);
      } catch (e) {
        socket.destroy();
        return;
      }
    }
  });
  socket.on('error', () => {});
});

server.listen(port, '127.0.0.1', () => {
  process.stdout.write(`listening on 127.0.0.1:${port}\n`);
});
process.on('SIGTERM', () => process.exit(0));
