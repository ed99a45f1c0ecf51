# Sourced by the commands whose steps run long. Ctrl-C (SIGINT, which the terminal sends to every process of the
# command) ends the command as the demo's programs end: once the step under way, and every job that the command runs in
# the background, has stopped, with one line, "COMMAND: interrupted", and what `interrupted_note` prints after it
# (where the logs so far are), if the command defines it; a second SIGINT meanwhile is ignored. What
# `interrupted_cleanup` does, if the command defines it, is done next; then the command ends as SIGINT ends a program,
# which a shell reports as status 130. A step that says by itself that it was interrupted, as the demo does, sets
# `interrupt_said` while it runs, and the command adds no line of its own.
interrupt_said=

on_interrupt() {
    trap '' INT
    wait
    if [[ -z $interrupt_said ]]; then
        local note=
        ! declare -F interrupted_note >/dev/null || note=$(interrupted_note)
        echo "${0##*/}: interrupted${note:+; $note}"
    fi
    ! declare -F interrupted_cleanup >/dev/null || interrupted_cleanup
    trap - INT
    kill -INT $$
}
trap on_interrupt INT
