// A file layer under SQLite that gathers the writes of a write-ahead log.
//
// SQLite writes each frame of its log with two calls, a header and a page,
// so a commit of twenty pages costs forty system calls. Through this layer a
// connection's log writes collect in memory and reach the file in one call
// when the commit's last frame is written, and before anything that reads
// the file, syncs it, or lets another connection see the log. Everything
// else goes straight to the platform's own layer.
#pragma once

namespace tollgard::store {

// Registers the layer once (not as the default) and returns its name, to
// open connections with; null when it could not be registered.
const char* GatheredLogVfs();

}  // namespace tollgard::store
