#ifndef PLATFORM_MODULEVERSIONMARK_H
#define PLATFORM_MODULEVERSIONMARK_H

// Marks the binary (executable or shared library) that a translation unit is linked
// into with the project's version, for the module listing (platform/Modules.h).
// Write KELVARA_MODULE_VERSION_MARK() once, at namespace scope, in one .cpp of each of
// the project's binaries; KELVARA_VERSION (a string literal) must be defined, as CMake
// does for every target of the project.
//
// It emits an allocated ELF note, loaded with the module and found through its PT_NOTE
// program headers: section ".note.kelvara.version", owner name "Kelvara", type 1,
// description the version text with its terminating NUL.

#define KELVARA_MODULE_VERSION_NOTE_NAME "Kelvara"
#define KELVARA_MODULE_VERSION_NOTE_TYPE 1

#define KELVARA_MODULE_VERSION_MARK()                                     \
  __asm__(".pushsection .note.kelvara.version,\"a\",@note\n"             \
          ".balign 4\n"                                                   \
          ".long 8\n" /* name size: "Kelvara" and its NUL */              \
          ".long 2f - 1f\n" /* description size */                        \
          ".long 1\n" /* type */                                          \
          ".asciz \"" KELVARA_MODULE_VERSION_NOTE_NAME "\"\n"             \
          ".balign 4\n"                                                   \
          "1: .asciz \"" KELVARA_VERSION "\"\n"                           \
          "2: .balign 4\n"                                                \
          ".popsection\n")

#endif  // PLATFORM_MODULEVERSIONMARK_H
