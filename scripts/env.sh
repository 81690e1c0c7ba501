# Sourced by the scripts: build settings shared by every command.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# One compiler cache for every build folder and every clone of the tree.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime,time_macros}"
JOBS="${JOBS:-$(nproc)}"

# Reads a build's output, keeps all of it in the log file $1 and shows the
# build tool's progress: on a terminal one line that updates in place,
# otherwise one line per step; errors are shown as they come.
build_progress() {
    local log="$1" line tty=0
    [ -t 1 ] && tty=1
    : >"$log"
    while IFS= read -r line; do
        printf '%s\n' "$line" >>"$log"
        case "$line" in
            \[[0-9]*/[0-9]*\]*)
                if [ "$tty" -eq 1 ]; then printf '\r\033[K%s' "${line:0:$(( ${COLUMNS:-100} - 1 ))}"; else printf '%s\n' "$line"; fi ;;
            *error*|*FAILED*) [ "$tty" -eq 1 ] && printf '\n'; printf '%s\n' "$line" ;;
        esac
    done
    [ "$tty" -eq 1 ] && printf '\r\033[K'
    return 0
}
