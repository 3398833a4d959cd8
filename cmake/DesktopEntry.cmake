# DesktopEntry: writes a program's desktop entry (mirrowen-capture's, MirrowenShot's) with the
# program's full path as every Exec (KWin grants its screenshot interface to the program whose entry asks for it, found by
# comparing each entry's Exec with the running program's path). Run as a script or included by
# the install step, with
#
#   MIRROWEN_ENTRY_SOURCE       the entry as kept in data/ (Exec=mirrowen-capture …)
#   MIRROWEN_ENTRY_PROGRAM_DIR  the folder the command is (or will be) in
#   MIRROWEN_ENTRY_OUTPUT       the entry to write
#   MIRROWEN_ENTRY_PROGRAM      the program's name (mirrowen-capture unless set)
#
# A folder that exists is taken by its real path, as the running program's is. A path with
# characters that desktop entries reserve is quoted and escaped the way entries must write them.
foreach(variable MIRROWEN_ENTRY_SOURCE MIRROWEN_ENTRY_PROGRAM_DIR MIRROWEN_ENTRY_OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "DesktopEntry.cmake: ${variable} is not set")
  endif()
endforeach()

if(NOT MIRROWEN_ENTRY_PROGRAM)
  set(MIRROWEN_ENTRY_PROGRAM mirrowen-capture)
endif()
set(folder "${MIRROWEN_ENTRY_PROGRAM_DIR}")
if(IS_DIRECTORY "${folder}")
  file(REAL_PATH "${folder}" folder)
endif()
set(program "${folder}/${MIRROWEN_ENTRY_PROGRAM}")
if(program MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  # Inside the quotes ", `, $ and \ take a backslash; the file's string escapes double each one.
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" program "${program}")
  string(REPLACE "\\" "\\\\" program "${program}")
  set(program "\"${program}\"")
endif()

file(READ "${MIRROWEN_ENTRY_SOURCE}" entry)
# Plain replacement: the path is taken as it is, never as a pattern.
string(REPLACE "\nExec=${MIRROWEN_ENTRY_PROGRAM}" "\nExec=${program}" entry "${entry}")
file(WRITE "${MIRROWEN_ENTRY_OUTPUT}" "${entry}")
