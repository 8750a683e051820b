// libquor_fault_io.so: a full disk on demand, for tests of what a program
// does when its writes fail. Loaded with LD_PRELOAD, it makes the files under
// a path prefix live on a disk with a byte budget: once the budget is spent,
// writes that need new space fail with ENOSPC (a write that straddles the
// end is cut short first, as on a real disk). Every other path, pipe and
// socket passes through untouched.
//
// The rules: QUOR_FAULT_IO_FILE names a control file, watched with inotify
// and re-read at the first write after it changed (a rewrite applies to the
// very next call: a test can "fill the disk" mid-recording); else
// QUOR_FAULT_IO holds the text. One rule a line (or separated by ';'), '#'
// starts a comment:
//
//   <budget> <path prefix>
//
// budget: the bytes that may still be written, with an optional k, m or g
// (1024-based); 0 is a disk already full. The prefix runs to the end of the
// line and is compared with the start of the file's absolute path as the
// kernel names it under /proc/self/fd (so a file renamed or dup'ed keeps its
// rule; end a folder's prefix with '/'); a file under several prefixes takes
// the first. All files under one prefix share its budget. Each rewrite of
// the file starts every budget afresh (the same text again refills them); an
// empty or missing file lifts every rule.
//
// What costs budget: bytes written beyond the file's allocated end (its size,
// or the end of what fallocate reserved while those blocks are still there:
// O_TRUNC frees them), so rewriting bytes that are there or space that was
// reserved is free, as on a full disk; a growing fallocate, posix_fallocate
// or (f)truncate is charged its growth and fails whole with ENOSPC. Calls
// covered: write, writev, pwrite(64), pwritev(2)(64), copy_file_range and
// sendfile(64) into such a file, fallocate(64), posix_fallocate(64),
// ftruncate(64), truncate(64), and stdio's fwrite, fputs, fputc, putc,
// fprintf, vfprintf (charged when handed to the stream; a refused call
// returns short or EOF with errno ENOSPC and the stream's error flag set).
// Not covered: writes through mmap, splice, aio, and stdio calls made inside
// the C library itself.
//
// QUOR_FAULT_IO_TRACE=1 prints every refused or shortened call to stderr.
#pragma once

namespace quor::faultio {

inline constexpr const char* kFileVariable = "QUOR_FAULT_IO_FILE";
inline constexpr const char* kTextVariable = "QUOR_FAULT_IO";

}  // namespace quor::faultio
