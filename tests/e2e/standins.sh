# shellcheck shell=bash disable=SC2154 # bin and work are run.sh's
# Stand-ins for the end-to-end prefix, for the scenarios of the force eject. Sourced by run.sh
# after scripts/lib.sh; uses WINEPREFIX, $bin (the Windows build folder), $work (the run's
# scratch folder) and run.sh's D. Every function returns non-zero when it could not do its job.
#
# The shell object: Wine's own "Shell.Application" answers no window list, so the program's
# Explorer-closing step can only fail there. ShellStub.dll (tests/e2e/shellstub) is an
# in-process stand-in whose windows a test writes into C:\yk-shellstub\windows.txt:
#   shellstub_register            copies the DLL to C:\yk-shellstub, registers it in the 64-bit
#                                 view and points the ProgID "Shell.Application" at it; starts
#                                 with no windows and an empty quit log
#   shellstub_set_windows LINE... the open windows, one a line, read afresh at every `Windows`:
#                                 a folder path (R:\folder), url:ADDRESS (a window without a
#                                 folder view with that LocationURL) or none (neither); empties
#                                 the quit log
#   shellstub_windows             prints the windows still open (windows.txt), one a line
#   shellstub_quits               prints the quit log: "INDEX LINE" per window told to quit, in
#                                 the order of the calls (INDEX: its place in the list, from 0);
#                                 a window told to quit leaves windows.txt
#   shellstub_unregister          gives the ProgID back to the object it named before, removes
#                                 the stand-in's class and folder; nothing when not registered
#
# The fsutil: Wine's own fsutil.exe knows no "volume dismount". FsutilStandIn.exe
# (tests/e2e/fsutil) answers "fsutil volume dismount X:\" by taking the letter away in every
# process of the prefix, and exits 1 for anything else:
#   fsutil_standin_install        notes R:'s target, puts the stand-in in place of the system
#                                 folder's fsutil.exe and adds fsutil.exe=native to the exported
#                                 WINEDLLOVERRIDES and to the prefix's DllOverrides, so every
#                                 program of the prefix runs it, one started before included
#   fsutil_standin_remove         puts Wine's own fsutil.exe and WINEDLLOVERRIDES back; R: is
#                                 left as it is; nothing when not installed
#   fsutil_standin_restore_drive  defines R: again with the noted target when it is gone
# manage-bde: Wine has none, so the BitLocker check can only fail to read a state there.
# manage-bde.cmd, written into the system folder (cmd finds it for "manage-bde" by PATHEXT),
# prints the Italian report of an unlocked, fully decrypted volume and exits 0:
#   managebde_standin_install     writes it; managebde_standin_remove deletes it
# A tool that takes its time: SlowTool.exe (tests/e2e/slowtool) works fifteen seconds, prints one
# line and exits 0. Written into the system folder as manage-bde.exe, it holds the force eject's
# BitLocker check for those fifteen seconds:
#   slowtool_install              copies it there; slowtool_remove deletes it
# run.sh's clean-up calls standins_cleanup.

yk_shellstub_clsid='{80D1AAF2-7095-4219-82B9-953D8EB23ABA}'
# Wine's own shell object, should the ProgID have named none before.
yk_shell_application_clsid='{13709620-C279-11CE-A49E-444553540000}'
shellstub_previous_clsid=
fsutil_installed=
fsutil_saved_overrides=
fsutil_drive_target=

shellstub_folder() { printf '%s' "$WINEPREFIX/drive_c/yk-shellstub"; }

# standins_reg ARGS: reg.exe of the prefix, in its 64-bit view; what it says goes to the log.
standins_reg() {
  timeout 60 "$YK_WINE" reg "$@" /reg:64 >>"$work/standins.log" 2>&1
}

# The CLSID the ProgID "Shell.Application" names now.
shellstub_progid_clsid() {
  timeout 60 "$YK_WINE" reg query 'HKCR\Shell.Application\CLSID' /ve /reg:64 \
    2>>"$work/standins.log" | tr -d '\r' | grep -o -m 1 '{[0-9A-Fa-f-]*}'
}

shellstub_register() {
  local folder current
  folder=$(shellstub_folder)
  mkdir -p "$folder" && cp "$bin/ShellStub.dll" "$folder/" || return 1
  : >"$folder/windows.txt" && : >"$folder/quit.log" || return 1
  if [ -z "$shellstub_previous_clsid" ]; then
    current=$(shellstub_progid_clsid)
    # Ours already, from a shell that is gone: what it replaced was Wine's own object.
    [ -n "$current" ] && [ "$current" != "$yk_shellstub_clsid" ] ||
      current=$yk_shell_application_clsid
    shellstub_previous_clsid=$current
  fi
  local class="HKCR\\CLSID\\$yk_shellstub_clsid"
  standins_reg add "$class" /ve /t REG_SZ /d "Yankstick test stand-in for Shell.Application" /f &&
    standins_reg add "$class\\InprocServer32" /ve /t REG_SZ /d 'C:\yk-shellstub\ShellStub.dll' /f &&
    standins_reg add "$class\\InprocServer32" /v ThreadingModel /t REG_SZ /d Apartment /f &&
    standins_reg add 'HKCR\Shell.Application\CLSID' /ve /t REG_SZ /d "$yk_shellstub_clsid" /f
}

shellstub_set_windows() {
  local folder
  folder=$(shellstub_folder)
  [ -d "$folder" ] || return 1
  if [ "$#" -eq 0 ]; then
    : >"$folder/windows.txt"
  else
    printf '%s\n' "$@" >"$folder/windows.txt"
  fi && : >"$folder/quit.log"
}

shellstub_windows() { tr -d '\r' <"$(shellstub_folder)/windows.txt"; }

shellstub_quits() { tr -d '\r' <"$(shellstub_folder)/quit.log"; }

shellstub_unregister() {
  [ -n "$shellstub_previous_clsid" ] || return 0
  standins_reg add 'HKCR\Shell.Application\CLSID' /ve /t REG_SZ /d "$shellstub_previous_clsid" /f &&
    standins_reg delete "HKCR\\CLSID\\$yk_shellstub_clsid" /f || return 1
  shellstub_previous_clsid=
  rm -rf "$(shellstub_folder)"
}

fsutil_system_copy() { printf '%s' "$WINEPREFIX/drive_c/windows/system32/fsutil.exe"; }
# Wine's own fsutil.exe waits here, outside the drives, while the stand-in stands in for it.
fsutil_original_copy() { printf '%s' "$WINEPREFIX/yk-fsutil.exe.original"; }

fsutil_standin_install() {
  [ -z "$fsutil_installed" ] || return 0
  fsutil_drive_target=$(D query-drive R: | head -n 1)
  [ -n "$fsutil_drive_target" ] || return 1
  cp -p "$(fsutil_system_copy)" "$(fsutil_original_copy)" || return 1
  # Installed from here on, so that a removal puts everything back even after a failed copy.
  fsutil_installed=yes
  fsutil_saved_overrides=$WINEDLLOVERRIDES
  export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}fsutil.exe=native"
  # Programs that were already running (the window under test) pass their own environment on
  # to the tools they start: the prefix's registry reaches those too.
  standins_reg add 'HKCU\Software\Wine\DllOverrides' /v fsutil.exe /t REG_SZ /d native /f &&
    cp "$bin/fsutil_standin.exe" "$(fsutil_system_copy)"
}

fsutil_standin_remove() {
  [ -n "$fsutil_installed" ] || return 0
  export WINEDLLOVERRIDES=$fsutil_saved_overrides
  standins_reg delete 'HKCU\Software\Wine\DllOverrides' /v fsutil.exe /f
  mv -f "$(fsutil_original_copy)" "$(fsutil_system_copy)" || return 1
  fsutil_installed=
}

fsutil_standin_restore_drive() {
  [ -n "$fsutil_drive_target" ] || return 1
  D query-drive R: >/dev/null && return 0
  D add-drive R: "$fsutil_drive_target" >/dev/null
}

managebde_standin_path() { printf '%s' "$WINEPREFIX/drive_c/windows/system32/manage-bde.cmd"; }

# The report's labels "Stato blocco" and "Sblocco automatico" hold the Italian words for a lock
# under way; its values say the volume is idle.
managebde_standin_install() {
  printf '%s\r\n' '@echo off' \
    'echo BitLocker Drive Encryption: strumento di configurazione' \
    'echo Volume R: [TESTSTICK]' \
    'echo [Volume dati]' \
    'echo     Stato conversione:         Completamente decrittografato' \
    'echo     Stato protezione:          Protezione disattivata' \
    'echo     Stato blocco:              Sbloccato' \
    'echo     Sblocco automatico:        Disattivato' \
    'exit /b 0' >"$(managebde_standin_path)"
}

managebde_standin_remove() { rm -f "$(managebde_standin_path)"; }

slowtool_path() { printf '%s' "$WINEPREFIX/drive_c/windows/system32/manage-bde.exe"; }

slowtool_install() { cp "$bin/slow_tool.exe" "$(slowtool_path)"; }

slowtool_remove() { rm -f "$(slowtool_path)"; }

standins_cleanup() {
  slowtool_remove
  managebde_standin_remove
  [ -z "$fsutil_installed" ] || { fsutil_standin_remove; fsutil_standin_restore_drive; }
  shellstub_unregister
}
