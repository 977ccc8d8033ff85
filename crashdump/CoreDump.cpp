// The core file has the layout the kernel gives its own core dumps, so gdb
// and the other ELF tools read it as one:
//
//   ELF header | program headers: one PT_NOTE, one PT_LOAD per mapping |
//   notes: NT_PRSTATUS, NT_PRPSINFO, NT_SIGINFO, NT_AUXV, NT_FILE, NT_FPREGSET |
//   padding to a page | the mappings' contents, page aligned
//
// The mappings come from /proc/self/smaps. Memory is copied with
// process_vm_readv, which reports an unreadable page as an error instead of
// faulting; such pages and pages of zeros are left as holes in the file.
#include "crashdump/CoreDump.h"

#include <asm/prctl.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <sys/procfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <unistd.h>

#if !defined(__x86_64__)
#error "crashkeeper writes x86-64 core files only"
#endif

namespace crashkeeper {
namespace {

constexpr size_t kPageSize = 4096;
// Above the kernel's default limit of mappings per process (65530), and small
// enough for the program header count to fit its 16-bit field.
constexpr size_t kMaxMappings = PN_XNUM - 2;
constexpr size_t kNamesCapacity = 1 << 20;
constexpr size_t kIoSize = 64 * 1024;
constexpr size_t kPagesPerRead = kIoSize / kPageSize;
constexpr uint32_t kNoName = UINT32_MAX;

static_assert(sizeof(user_regs_struct) == sizeof(elf_gregset_t));
static_assert(sizeof(_libc_fpstate) == sizeof(user_fpregs_struct));

struct Mapping {
  uint64_t start;
  uint64_t end;
  uint64_t fileOffset;
  uint32_t nameOffset;  // into g_names, or kNoName
  uint32_t flags;       // PF_R, PF_W, PF_X
  bool dumpContent;
};

// Static work areas: nothing is allocated while writing. Untouched, they cost
// no memory and leave holes in the core file.
Mapping g_mappings[kMaxMappings];
size_t g_mappingCount;
bool g_lastMappingKept;  // whether the latest smaps entry went into g_mappings
char g_names[kNamesCapacity];
size_t g_namesSize;
size_t g_namedCount;
char g_line[8192];
alignas(64) unsigned char g_readBuffer[kIoSize];
alignas(64) unsigned char g_writeBuffer[kIoSize];
bool g_readMemoryDirectly;  // process_vm_readv is not available

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads a small file whole (or its first `capacity` bytes); returns the size.
size_t ReadSmallFile(const char* path, void* buffer, size_t capacity) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  while (total < capacity) {
    const ssize_t n = read(fd, static_cast<char*>(buffer) + total, capacity - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  close(fd);
  return total;
}

// --- the list of mappings -------------------------------------------------

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

const char* ParseHex(const char* p, const char* end, uint64_t& value) {
  value = 0;
  int digit;
  while (p < end && (digit = HexDigit(*p)) >= 0) {
    value = (value << 4) | static_cast<uint64_t>(digit);
    ++p;
  }
  return p;
}

const char* SkipField(const char* p, const char* end) {
  while (p < end && *p != ' ') ++p;
  while (p < end && *p == ' ') ++p;
  return p;
}

// "start-end perms offset dev inode   name"
void AddMapping(const char* line, const char* end) {
  g_lastMappingKept = false;
  if (g_mappingCount == kMaxMappings) return;
  Mapping m{};
  const char* p = ParseHex(line, end, m.start);
  if (p == end || *p != '-') return;
  p = ParseHex(p + 1, end, m.end);
  if (p == end || *p != ' ' || end - p < 5 || m.end <= m.start) return;
  ++p;
  if (p[0] == 'r') m.flags |= PF_R;
  if (p[1] == 'w') m.flags |= PF_W;
  if (p[2] == 'x') m.flags |= PF_X;
  p = SkipField(p, end);
  p = ParseHex(p, end, m.fileOffset);
  p = SkipField(p, end);  // offset
  p = SkipField(p, end);  // device
  p = SkipField(p, end);  // inode
  m.dumpContent = (m.flags & PF_R) != 0;
  m.nameOffset = kNoName;
  // File-backed mappings are named by their absolute path.
  const size_t nameLength = static_cast<size_t>(end - p);
  if (nameLength > 0 && *p == '/' && g_namesSize + nameLength + 1 <= kNamesCapacity) {
    m.nameOffset = static_cast<uint32_t>(g_namesSize);
    memcpy(g_names + g_namesSize, p, nameLength);
    g_names[g_namesSize + nameLength] = '\0';
    g_namesSize += nameLength + 1;
    ++g_namedCount;
  }
  g_mappings[g_mappingCount++] = m;
  g_lastMappingKept = true;
}

// "VmFlags: rd wr mr mw me dd ..." of the latest mapping: the kernel leaves
// out what is marked "dd" (do not dump: sanitizer shadow memory, for one)
// and device memory ("io", "pf").
void ApplyVmFlags(const char* p, const char* end) {
  if (!g_lastMappingKept) return;
  for (; p + 1 < end; ++p) {
    if (p[-1] != ' ' || (p + 2 < end && p[2] != ' ')) continue;
    if ((p[0] == 'd' && p[1] == 'd') || (p[0] == 'i' && p[1] == 'o') ||
        (p[0] == 'p' && p[1] == 'f')) {
      g_mappings[g_mappingCount - 1].dumpContent = false;
    }
  }
}

void ParseLine(const char* line, size_t length) {
  const char* end = line + length;
  if (length == 0) return;
  if (HexDigit(line[0]) >= 0) {
    AddMapping(line, end);
  } else if (length > 8 && memcmp(line, "VmFlags:", 8) == 0) {
    ApplyVmFlags(line + 8, end);
  }
}

bool CollectMappings() {
  g_mappingCount = 0;
  g_namesSize = 0;
  g_namedCount = 0;
  g_lastMappingKept = false;
  int fd = open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t lineLength = 0;
  for (;;) {
    const ssize_t n = read(fd, g_readBuffer, sizeof g_readBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = static_cast<char>(g_readBuffer[i]);
      if (c == '\n') {
        ParseLine(g_line, lineLength);
        lineLength = 0;
      } else if (lineLength < sizeof g_line) {
        g_line[lineLength++] = c;
      }
    }
  }
  ParseLine(g_line, lineLength);
  close(fd);
  return g_mappingCount > 0;
}

// --- the output file ------------------------------------------------------

// Sequential writer that can leave holes: Put appends, Skip leaves zeros.
class Sink {
public:
  explicit Sink(int fd) : m_fd(fd) {}

  void Put(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const size_t n = size < kIoSize - m_used ? size : kIoSize - m_used;
      memcpy(g_writeBuffer + m_used, p, n);
      m_used += n;
      p += n;
      size -= n;
      if (m_used == kIoSize) Flush();
    }
  }

  void PutZeros(size_t size) {
    static const unsigned char zeros[256] = {};
    while (size > 0) {
      const size_t n = size < sizeof zeros ? size : sizeof zeros;
      Put(zeros, n);
      size -= n;
    }
  }

  void Skip(size_t size) {
    Flush();
    m_offset += size;
  }

  // Writes straight from memory; false when the memory cannot be read.
  bool PutFromMemory(const void* address, size_t size) {
    Flush();
    if (m_failed || lseek(m_fd, static_cast<off_t>(m_offset), SEEK_SET) < 0) {
      m_failed = true;
      return true;
    }
    const ssize_t n = write(m_fd, address, size);
    if (n < 0 && errno == EFAULT) return false;
    if (n != static_cast<ssize_t>(size)) m_failed = true;
    m_offset += size;
    return true;
  }

  bool Failed() const { return m_failed; }

  // Flushes and gives the file its full length (holes at the end included).
  bool Finish() {
    Flush();
    if (!m_failed && ftruncate(m_fd, static_cast<off_t>(m_offset)) != 0) m_failed = true;
    return !m_failed;
  }

private:
  void Flush() {
    if (m_used == 0) return;
    if (!m_failed) {
      m_failed = lseek(m_fd, static_cast<off_t>(m_offset), SEEK_SET) < 0 ||
                 !WriteAll(m_fd, g_writeBuffer, m_used);
    }
    m_offset += m_used;
    m_used = 0;
  }

  int m_fd;
  uint64_t m_offset = 0;  // file offset where the buffer starts
  size_t m_used = 0;
  bool m_failed = false;
};

bool IsZeroPage(const unsigned char* page) {
  const uint64_t* words = reinterpret_cast<const uint64_t*>(page);
  uint64_t any = 0;
  for (size_t i = 0; i < kPageSize / sizeof(uint64_t); ++i) any |= words[i];
  return any == 0;
}

// Copies up to kIoSize bytes at `address` into g_readBuffer; returns the
// number of bytes copied (whole pages up to the first unreadable one), or -1.
ssize_t ReadOwnMemory(uint64_t address, size_t size) {
  struct iovec local = {g_readBuffer, size};
  struct iovec remote[kPagesPerRead];
  const size_t pages = size / kPageSize;
  for (size_t i = 0; i < pages; ++i) {
    remote[i].iov_base = reinterpret_cast<void*>(address + i * kPageSize);
    remote[i].iov_len = kPageSize;
  }
  return process_vm_readv(getpid(), &local, 1, remote, pages, 0);
}

void PutMemory(Sink& sink, uint64_t start, uint64_t end) {
  uint64_t address = start;
  while (address < end && !sink.Failed()) {
    if (g_readMemoryDirectly) {
      if (!sink.PutFromMemory(reinterpret_cast<const void*>(address), kPageSize)) {
        sink.Skip(kPageSize);
      }
      address += kPageSize;
      continue;
    }
    const size_t want = end - address < kIoSize ? end - address : kIoSize;
    const ssize_t got = ReadOwnMemory(address, want);
    if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
      g_readMemoryDirectly = true;
      continue;
    }
    if (got < static_cast<ssize_t>(kPageSize)) {  // the first page cannot be read
      sink.Skip(kPageSize);
      address += kPageSize;
      continue;
    }
    const size_t pages = static_cast<size_t>(got) / kPageSize;
    for (size_t i = 0; i < pages; ++i) {
      const unsigned char* page = g_readBuffer + i * kPageSize;
      if (IsZeroPage(page)) {
        sink.Skip(kPageSize);
      } else {
        sink.Put(page, kPageSize);
      }
    }
    address += pages * kPageSize;
  }
}

// --- notes ----------------------------------------------------------------

constexpr char kNoteName[8] = "CORE";  // 5 bytes with the terminator, padded to 8

size_t NoteSize(size_t descriptionSize) {
  return sizeof(Elf64_Nhdr) + sizeof kNoteName + Align4(descriptionSize);
}

void PutNoteHeader(Sink& sink, uint32_t type, size_t descriptionSize) {
  Elf64_Nhdr header{};
  header.n_namesz = 5;
  header.n_descsz = static_cast<Elf64_Word>(descriptionSize);
  header.n_type = type;
  sink.Put(&header, sizeof header);
  sink.Put(kNoteName, sizeof kNoteName);
}

void PutNote(Sink& sink, uint32_t type, const void* description, size_t size) {
  PutNoteHeader(sink, type, size);
  sink.Put(description, size);
  sink.PutZeros(Align4(size) - size);
}

size_t FileNoteSize() {
  return 2 * sizeof(uint64_t) + g_namedCount * 3 * sizeof(uint64_t) + g_namesSize;
}

// NT_FILE: count, page size, (start, end, offset in pages) per file-backed
// mapping, then their names, each with its terminator.
void PutFileNote(Sink& sink) {
  const size_t size = FileNoteSize();
  PutNoteHeader(sink, NT_FILE, size);
  const uint64_t head[2] = {g_namedCount, kPageSize};
  sink.Put(head, sizeof head);
  for (size_t i = 0; i < g_mappingCount; ++i) {
    const Mapping& m = g_mappings[i];
    if (m.nameOffset == kNoName) continue;
    const uint64_t entry[3] = {m.start, m.end, m.fileOffset / kPageSize};
    sink.Put(entry, sizeof entry);
  }
  sink.Put(g_names, g_namesSize);
  sink.PutZeros(Align4(size) - size);
}

uint64_t SegmentBase(int code) {
  unsigned long base = 0;
  syscall(SYS_arch_prctl, code, &base);
  return base;
}

void FillRegisters(const ucontext_t& context, user_regs_struct& r) {
  const greg_t* g = context.uc_mcontext.gregs;
  r.r15 = static_cast<uint64_t>(g[REG_R15]);
  r.r14 = static_cast<uint64_t>(g[REG_R14]);
  r.r13 = static_cast<uint64_t>(g[REG_R13]);
  r.r12 = static_cast<uint64_t>(g[REG_R12]);
  r.rbp = static_cast<uint64_t>(g[REG_RBP]);
  r.rbx = static_cast<uint64_t>(g[REG_RBX]);
  r.r11 = static_cast<uint64_t>(g[REG_R11]);
  r.r10 = static_cast<uint64_t>(g[REG_R10]);
  r.r9 = static_cast<uint64_t>(g[REG_R9]);
  r.r8 = static_cast<uint64_t>(g[REG_R8]);
  r.rax = static_cast<uint64_t>(g[REG_RAX]);
  r.rcx = static_cast<uint64_t>(g[REG_RCX]);
  r.rdx = static_cast<uint64_t>(g[REG_RDX]);
  r.rsi = static_cast<uint64_t>(g[REG_RSI]);
  r.rdi = static_cast<uint64_t>(g[REG_RDI]);
  r.orig_rax = ~uint64_t{0};  // not stopped in a system call to restart
  r.rip = static_cast<uint64_t>(g[REG_RIP]);
  r.eflags = static_cast<uint64_t>(g[REG_EFL]);
  r.rsp = static_cast<uint64_t>(g[REG_RSP]);
  // cs, gs, fs and (on current kernels) ss, 16 bits each.
  const uint64_t selectors = static_cast<uint64_t>(g[REG_CSGSFS]);
  r.cs = selectors & 0xffff;
  r.gs = (selectors >> 16) & 0xffff;
  r.fs = (selectors >> 32) & 0xffff;
  r.ss = (selectors >> 48) & 0xffff;
  if (r.ss == 0) r.ss = 0x2b;  // the user data selector
  r.fs_base = SegmentBase(ARCH_GET_FS);
  r.gs_base = SegmentBase(ARCH_GET_GS);
}

}  // namespace

void GatherProcessFacts(ProcessFacts& facts, const char* programPath) {
  facts.auxvSize = ReadSmallFile("/proc/self/auxv", facts.auxv, sizeof facts.auxv);

  const char* name = programPath;
  for (const char* p = programPath; *p; ++p) {
    if (*p == '/') name = p + 1;
  }
  memset(facts.fileName, 0, sizeof facts.fileName);
  strncpy(facts.fileName, name, sizeof facts.fileName - 1);

  memset(facts.arguments, 0, sizeof facts.arguments);
  size_t n = ReadSmallFile("/proc/self/cmdline", facts.arguments, sizeof facts.arguments - 1);
  for (size_t i = 0; i < n; ++i) {
    if (facts.arguments[i] == '\0') facts.arguments[i] = ' ';
  }
  while (n > 0 && facts.arguments[n - 1] == ' ') facts.arguments[--n] = '\0';
}

bool WriteCoreFile(int fd, int signo, const siginfo_t* info, const ucontext_t& context,
                   const ProcessFacts& facts) {
  if (!CollectMappings()) return false;
  const bool hasFpu = context.uc_mcontext.fpregs != nullptr;

  size_t notesSize = NoteSize(sizeof(elf_prstatus)) + NoteSize(sizeof(elf_prpsinfo));
  if (info) notesSize += NoteSize(sizeof(siginfo_t));
  if (facts.auxvSize) notesSize += NoteSize(facts.auxvSize);
  if (g_namedCount) notesSize += NoteSize(FileNoteSize());
  if (hasFpu) notesSize += NoteSize(sizeof(user_fpregs_struct));

  const size_t headerCount = 1 + g_mappingCount;
  const uint64_t notesOffset = sizeof(Elf64_Ehdr) + headerCount * sizeof(Elf64_Phdr);
  const uint64_t dataOffset = (notesOffset + notesSize + kPageSize - 1) & ~uint64_t{kPageSize - 1};

  Sink sink(fd);

  Elf64_Ehdr header{};
  memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_ident[EI_OSABI] = ELFOSABI_NONE;
  header.e_type = ET_CORE;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof(Elf64_Ehdr);
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_phentsize = sizeof(Elf64_Phdr);
  header.e_phnum = static_cast<Elf64_Half>(headerCount);
  sink.Put(&header, sizeof header);

  Elf64_Phdr notes{};
  notes.p_type = PT_NOTE;
  notes.p_offset = notesOffset;
  notes.p_filesz = notesSize;
  notes.p_align = 4;
  sink.Put(&notes, sizeof notes);

  uint64_t offset = dataOffset;
  for (size_t i = 0; i < g_mappingCount; ++i) {
    const Mapping& m = g_mappings[i];
    Elf64_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_flags = m.flags;
    load.p_offset = offset;
    load.p_vaddr = m.start;
    load.p_memsz = m.end - m.start;
    load.p_filesz = m.dumpContent ? load.p_memsz : 0;
    load.p_align = kPageSize;
    offset += load.p_filesz;
    sink.Put(&load, sizeof load);
  }

  const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));

  elf_prstatus status{};
  status.pr_info.si_signo = signo;
  status.pr_info.si_code = info ? info->si_code : 0;
  status.pr_info.si_errno = info ? info->si_errno : 0;
  status.pr_cursig = static_cast<short>(signo);
  memcpy(&status.pr_sighold, &context.uc_sigmask, sizeof status.pr_sighold);
  status.pr_pid = thread;
  status.pr_ppid = getppid();
  status.pr_pgrp = getpgrp();
  status.pr_sid = getsid(0);
  user_regs_struct registers{};
  FillRegisters(context, registers);
  memcpy(&status.pr_reg, &registers, sizeof registers);
  status.pr_fpvalid = hasFpu ? 1 : 0;
  PutNote(sink, NT_PRSTATUS, &status, sizeof status);

  elf_prpsinfo process{};
  process.pr_sname = 'R';
  process.pr_uid = getuid();
  process.pr_gid = getgid();
  process.pr_pid = getpid();
  process.pr_ppid = getppid();
  process.pr_pgrp = getpgrp();
  process.pr_sid = getsid(0);
  memcpy(process.pr_fname, facts.fileName, sizeof process.pr_fname);
  memcpy(process.pr_psargs, facts.arguments, sizeof process.pr_psargs);
  PutNote(sink, NT_PRPSINFO, &process, sizeof process);

  if (info) PutNote(sink, NT_SIGINFO, info, sizeof(siginfo_t));
  if (facts.auxvSize) PutNote(sink, NT_AUXV, facts.auxv, facts.auxvSize);
  if (g_namedCount) PutFileNote(sink);
  if (hasFpu) PutNote(sink, NT_FPREGSET, context.uc_mcontext.fpregs, sizeof(user_fpregs_struct));

  sink.PutZeros(dataOffset - (notesOffset + notesSize));

  for (size_t i = 0; i < g_mappingCount; ++i) {
    const Mapping& m = g_mappings[i];
    if (m.dumpContent) PutMemory(sink, m.start, m.end);
  }
  return sink.Finish();
}

}  // namespace crashkeeper
