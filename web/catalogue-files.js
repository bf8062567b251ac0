// The engine's files in the page's worker (linked before the engine's code,
// in its scope): the dropped File read in slices under /in (WORKERFS), and
// /out, a folder whose files are the origin-private storage's, each backed
// by one of the sync access handles the worker opened before the run (they
// cannot be opened while the engine runs). A file made in /out takes the
// next free handle; one removed and closed gives it back, emptied.

// The C library's errno values (WASI's numbers).
var QUELMAR_ERRNO = {EINVAL: 28, EISDIR: 31, ENOENT: 44, ENOSPC: 51, ENOTEMPTY: 55, EPERM: 63};

// Whether a heap view is of shared memory (the threads' heap), which the
// storage's handles take no view of.
function quelmarShared(view) {
  return typeof SharedArrayBuffer !== 'undefined' && view.buffer instanceof SharedArrayBuffer;
}

// A backing: {handle, name}, name the storage's file name.
function quelmarOutputFolder(backings) {
  var free = backings.slice();
  // Writes that follow one another are gathered here and handed to the
  // storage a few MiB at a time (each write of the handle has its cost).
  var pending = {node: null, at: 0, used: 0, bytes: new Uint8Array(4 << 20)};
  var flush = function(node) {
    if (!pending.node || (node && pending.node !== node)) return;
    var bytes = pending.bytes.subarray(0, pending.used);
    var written = pending.node.backing.handle.write(bytes, {at: pending.at});
    pending.node = null;
    pending.used = 0;
    if (written !== bytes.length) throw new FS.ErrnoError(QUELMAR_ERRNO.ENOSPC);
  };
  var OUT = {
    flush: function() {
      flush(null);
    },
    mount: function(mount) {
      return OUT.createNode(null, '/', 16384 | 511, 0);
    },
    createNode: function(parent, name, mode, dev) {
      // (Checked first: a node once made is in the file system's tables.)
      if (FS.isFile(mode) && free.length === 0) throw new FS.ErrnoError(QUELMAR_ERRNO.ENOSPC);
      if (!FS.isDir(mode) && !FS.isFile(mode)) throw new FS.ErrnoError(QUELMAR_ERRNO.EPERM);
      var node = FS.createNode(parent, name, mode, dev);
      node.node_ops = OUT.node_ops;
      node.stream_ops = OUT.stream_ops;
      node.timestamp = Date.now();
      node.opened = 0;
      if (FS.isDir(mode)) {
        node.contents = {};
      } else {
        node.backing = free.shift();
        node.backing.handle.truncate(0);
      }
      if (parent) {
        parent.contents[name] = node;
        parent.timestamp = node.timestamp;
      }
      return node;
    },
    // A file's handle goes back once its name is gone and nothing holds it.
    release: function(node) {
      if (!node.backing || !node.unlinked || node.opened > 0) return;
      if (pending.node === node) {
        pending.node = null;
        pending.used = 0;
      }
      node.backing.handle.truncate(0);
      free.push(node.backing);
      node.backing = null;
    },
    node_ops: {
      getattr: function(node) {
        flush(node);
        var size = FS.isDir(node.mode) ? 4096 : node.backing ? node.backing.handle.getSize() : 0;
        var time = new Date(node.timestamp);
        return {dev: 1, ino: node.id, mode: node.mode, nlink: 1, uid: 0, gid: 0, rdev: 0,
                size: size, atime: time, mtime: time, ctime: time, blksize: 4096,
                blocks: Math.ceil(size / 4096)};
      },
      setattr: function(node, attr) {
        flush(node);
        if (attr.mode !== undefined) node.mode = attr.mode;
        if (attr.timestamp !== undefined) node.timestamp = attr.timestamp;
        if (attr.size !== undefined && node.backing) node.backing.handle.truncate(attr.size);
      },
      lookup: function(parent, name) {
        throw new FS.ErrnoError(QUELMAR_ERRNO.ENOENT);
      },
      mknod: function(parent, name, mode, dev) {
        return OUT.createNode(parent, name, mode, dev);
      },
      rename: function(node, newDir, newName) {
        var old = newDir.contents[newName];
        if (old) {
          if (FS.isDir(old.mode)) throw new FS.ErrnoError(QUELMAR_ERRNO.EISDIR);
          FS.hashRemoveNode(old);
          old.unlinked = true;
          OUT.release(old);
        }
        delete node.parent.contents[node.name];
        node.name = newName;
        newDir.contents[newName] = node;
        node.parent = newDir;
      },
      unlink: function(parent, name) {
        var node = parent.contents[name];
        delete parent.contents[name];
        node.unlinked = true;
        OUT.release(node);
      },
      rmdir: function(parent, name) {
        var node = parent.contents[name];
        if (Object.keys(node.contents).length) throw new FS.ErrnoError(QUELMAR_ERRNO.ENOTEMPTY);
        delete parent.contents[name];
      },
      readdir: function(node) {
        return ['.', '..'].concat(Object.keys(node.contents));
      },
      symlink: function() {
        throw new FS.ErrnoError(QUELMAR_ERRNO.EPERM);
      },
      readlink: function() {
        throw new FS.ErrnoError(QUELMAR_ERRNO.EINVAL);
      },
    },
    stream_ops: {
      open: function(stream) {
        stream.node.opened++;
      },
      close: function(stream) {
        flush(stream.node);
        stream.node.opened--;
        OUT.release(stream.node);
      },
      read: function(stream, buffer, offset, length, position) {
        flush(stream.node);
        var view = buffer.subarray(offset, offset + length);
        if (!quelmarShared(buffer)) {
          return stream.node.backing.handle.read(view, {at: position});
        }
        var copy = new Uint8Array(length);
        var got = stream.node.backing.handle.read(copy, {at: position});
        view.set(copy.subarray(0, got));
        return got;
      },
      write: function(stream, buffer, offset, length, position) {
        var node = stream.node;
        if (pending.node !== node || pending.at + pending.used !== position ||
            pending.used + length > pending.bytes.length) {
          flush(null);
        }
        if (length >= pending.bytes.length) {
          var view = buffer.subarray(offset, offset + length);
          if (quelmarShared(buffer)) view = view.slice();
          if (node.backing.handle.write(view, {at: position}) !== length) {
            throw new FS.ErrnoError(QUELMAR_ERRNO.ENOSPC);
          }
        } else {
          if (!pending.node) {
            pending.node = node;
            pending.at = position;
          }
          pending.bytes.set(buffer.subarray(offset, offset + length), pending.used);
          pending.used += length;
        }
        if (Module['onOutputWritten']) {
          Module['onOutputWritten'](length, buffer.subarray(offset, offset + length));
        }
        return length;
      },
      llseek: function(stream, offset, whence) {
        var position = offset;
        if (whence === 1) position += stream.position;
        else if (whence === 2 && FS.isFile(stream.node.mode)) {
          flush(stream.node);
          position += stream.node.backing.handle.getSize();
        }
        if (position < 0) throw new FS.ErrnoError(QUELMAR_ERRNO.EINVAL);
        return position;
      },
    },
  };
  return OUT;
}

// Mounts the input File at /in/NAME (the working folder), reading it a slice at a time (each
// read told to onInputRead(end of the slice)), and the backings at /out;
// temporary files go to /out too, so that an expanded .fits.gz is on disk.
Module['quelmarMount'] = function(file, backings) {
  FS.mkdir('/in');
  FS.mount(WORKERFS, {files: [file]}, '/in');
  var node = FS.lookupPath('/in/' + file.name).node;
  // The File is read 8 MiB at a time (each slice read has its cost), and
  // the reads served from the last slice.
  var slice = {at: 0, bytes: new Uint8Array(0)};
  var reader = new FileReaderSync();
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read: function(stream, buffer, offset, length, position) {
      if (position < slice.at || position + length > slice.at + slice.bytes.length) {
        var end = Math.min(file.size, position + Math.max(length, 8 << 20));
        slice.at = position;
        slice.bytes = new Uint8Array(position < end ?
                                     reader.readAsArrayBuffer(file.slice(position, end)) :
                                     new ArrayBuffer(0));
        if (Module['onInputRead']) Module['onInputRead'](end);
      }
      var from = position - slice.at;
      var got = Math.max(0, Math.min(length, slice.bytes.length - from));
      buffer.set(slice.bytes.subarray(from, from + got), offset);
      return got;
    },
  });
  FS.mkdir('/out');
  var folder = quelmarOutputFolder(backings);
  FS.mount(folder, {}, '/out');
  Module['quelmarFlush'] = folder.flush;
  // The input by its own name, so that messages name it as quelmar-batch does.
  FS.chdir('/in');
};
Module['preRun'] = [].concat(Module['preRun'] || [], function() {
  ENV['TMPDIR'] = '/out';
});

// The backing of a file of /out, or null.
Module['quelmarBackingOf'] = function(path) {
  try {
    return FS.lookupPath(path).node.backing || null;
  } catch (e) {
    return null;
  }
};
