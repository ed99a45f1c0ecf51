# Sourced by the commands that run the middleware in its Java host from tools/demo; $root is the checkout.

# Answers -h or --help, wherever it stands among the arguments, with the help of PROGRAM in tools/demo.
answer_help() {
    local program=$1 argument
    shift
    for argument in "$@"; do
        [[ $argument != -h && $argument != --help ]] || exec python3 "$root/tools/demo/$program" --help
    done
}

# Installs what is missing, then builds the host and TARGET... under the release preset, telling of it on stderr.
build_release() {
    (
        cd "$root"
        scripts/setup
        [[ -f build/release/build.ninja ]] || cmake --preset release --log-level=WARNING
        cmake --build --preset release --target host "$@"
    ) >&2
}
