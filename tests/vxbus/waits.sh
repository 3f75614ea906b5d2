# Waits for the vxbus bus tests, sourced by bus_test.sh and link_test.sh. Under user-mode Linux every
# process a test starts costs tens of milliseconds of the host's processor (vxbus, with its
# libraries, several times that), so files are read and pauses taken with the shell's own commands.
# shellcheck shell=bash

# start_pauses DIRECTORY: makes the pipe that pause reads, in DIRECTORY (which the caller removes).
start_pauses() {
    mkfifo "$1/pause"
    exec {pause_fd}<>"$1/pause"
}

# pause SECONDS: a read that times out on a pipe no one writes.
pause() { read -r -t "$1" -u "$pause_fd" _ || true; }

# eventually COMMAND...: runs the command every tenth of a second until it succeeds; false after two
# minutes, which only a stuck program reaches.
eventually() {
    local deadline=$((SECONDS + 120))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        pause 0.1
    done
}

# text_holds FILE TEXT: true when the text file contains TEXT (a fixed string).
text_holds() {
    local content=''
    IFS= read -r -d '' content 2>/dev/null <"$1" || true
    [[ $content == *"$2"* ]]
}
