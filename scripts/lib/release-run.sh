# Sourced by the commands that run the middleware in its Java host from tools/demo; $root is the checkout. Ctrl-C
# before the program starts ends the command in a line (the program, which the command becomes, says its own).
source "$root/scripts/lib/interrupt.sh"

# Answers -h or --help, wherever it stands among the arguments, with the help of PROGRAM in tools/demo.
answer_help() {
    local program=$1 argument=
    shift
    for argument in "$@"; do
        [[ $argument != -h && $argument != --help ]] || break
    done
    [[ $argument == -h || $argument == --help ]] || return 0
    command -v python3 >/dev/null || {
        echo "${0##*/}: --help needs python3, which is not installed; the command itself installs it" >&2
        exit 1
    }
    exec python3 "$root/tools/demo/$program" --help
}

# The sets of packages that scripts/setup installs for the command; one that plays a DASH clip adds stream.
setup_sets=(build)

# Installs what is missing, then builds the host and TARGET... under the release preset, telling of it on stderr.
# The run needs a private network, so a machine that cannot make one is told so first.
build_release() {
    (
        cd "$root"
        scripts/private-network --check
        scripts/setup "${setup_sets[@]}"
        [[ -f build/release/build.ninja ]] || cmake --preset release --log-level=WARNING
        cmake --build --preset release --target host "$@"
    ) >&2
}
