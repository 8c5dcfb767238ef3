#pragma once
// A SQLite file system over the system's own that fails on demand, as a full disk or a failing
// disk does: while one of these lives it is the default of every connection opened, and
// `fail` makes every write (and every growth of the shared-memory index) answer SQLITE_FULL, or
// every read answer SQLITE_IOERR_READ. Files are read through `xRead` only (no memory map), so
// that the failures reach every read. The previous default comes back at the end; connections
// opened meanwhile must be closed before then.

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace zx::test {

class FaultVfs {
public:
    enum class Fault { None, DiskFull, ReadError };

    FaultVfs() {
        s_real = sqlite3_vfs_find(nullptr);
        m_vfs = *s_real;
        m_vfs.iVersion = 1;
        m_vfs.szOsFile = static_cast<int>(sizeof(File)) + s_real->szOsFile;
        m_vfs.zName = "zx-fault";
        m_vfs.pNext = nullptr;
        m_vfs.xOpen = &open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~FaultVfs() {
        s_fault = Fault::None;
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(s_real, 1);
    }
    FaultVfs(const FaultVfs&) = delete;
    FaultVfs& operator=(const FaultVfs&) = delete;

    void fail(Fault fault) { s_fault = fault; }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };

    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
        auto* own = reinterpret_cast<File*>(file);
        own->real = reinterpret_cast<sqlite3_file*>(own + 1);
        std::memset(own->real, 0, static_cast<size_t>(s_real->szOsFile));
        const int rc = s_real->xOpen(s_real, name, own->real, flags, out_flags);
        own->base.pMethods = own->real->pMethods ? &kMethods : nullptr;
        return rc;
    }

    static int close(sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); }
    static int read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
        if (s_fault == Fault::ReadError) return SQLITE_IOERR_READ;
        return real(f)->pMethods->xRead(real(f), buf, n, at);
    }
    static int write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
        if (s_fault == Fault::DiskFull) return SQLITE_FULL;
        return real(f)->pMethods->xWrite(real(f), buf, n, at);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
    static int sync(sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); }
    static int file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
    static int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
    static int unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
    static int check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
    static int file_control(sqlite3_file* f, int op, void* arg) {
        return real(f)->pMethods->xFileControl(real(f), op, arg);
    }
    static int sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
    static int device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
    static int shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        if (extend && s_fault == Fault::DiskFull) return SQLITE_FULL;
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    }
    static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    }
    static void shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
    static int shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }

    // Version 2: no memory-mapped reads, so that every read goes through `read`.
    static inline const sqlite3_io_methods kMethods = {
        2,          &close,   &read,     &write,          &truncate,     &sync,
        &file_size, &lock,    &unlock,   &check_reserved, &file_control, &sector_size,
        &device,    &shm_map, &shm_lock, &shm_barrier,    &shm_unmap,
    };

    static inline sqlite3_vfs* s_real = nullptr;
    static inline std::atomic<Fault> s_fault{Fault::None};
    sqlite3_vfs m_vfs{};
};

}  // namespace zx::test
