# bash completion for kob, the serial-line file server for a pocket computer.
# Installed as share/bash-completion/completions/kob, where bash-completion
# finds it by the command's name. Completes every option, the values of
# those that take a few, and host directories for the drives.
#
# bash splits words at ":" and "=" (COMP_WORDBREAKS): the word is taken whole
# ("--line=tcp:"), and the part readline already holds before the last ":"
# is taken off every answer again (__ltrim_colon_completions).

_kob()
{
    local cur prev words cword
    _init_completion -n := || return

    local host_options="--line= --mount= --flow= --unconfined --confine --read-only= --dot-files --console= --log
        --send= --send-binary= --send-pace= --send-only --help --version"
    local speeds="75 150 300 600 1200 2400 4800 9600 19200 38400 76800"

    case $cur in
    --line=*)
        # The word readline replaces begins after the "=" (and after a ":").
        local value=${cur#--line=}
        COMPREPLY=($(compgen -W 'pty pty: tcp: connect:' -- "$value"))
        case $value in
        pty:*) COMPREPLY+=($(compgen -P pty: -f -- "${value#pty:}")) ;;
        [/.~]*) COMPREPLY+=($(compgen -f -- "$value")) ;;
        esac
        __ltrim_colon_completions "$value"
        compopt -o nospace
        return
        ;;
    --mount=?:*)
        cur=${cur:10}
        _filedir -d
        return
        ;;
    --mount=*)
        COMPREPLY=($(compgen -W 'A: B: C: D: E: F: G:' -- "${cur#--mount=}"))
        compopt -o nospace
        return
        ;;
    --flow=*)
        COMPREPLY=($(compgen -W 'rts none' -- "${cur#--flow=}"))
        return
        ;;
    --console=*)
        COMPREPLY=($(compgen -W 'locale cp932 none' -- "${cur#--console=}"))
        return
        ;;
    --read-only=*)
        COMPREPLY=($(compgen -W 'A B C AB AC BC ABC' -- "${cur#--read-only=}"))
        return
        ;;
    --send=* | --send-binary=*)
        cur=${cur#--send*=}
        _filedir
        return
        ;;
    --send-pace=*)
        return
        ;;
    --*)
        COMPREPLY=($(compgen -W "$host_options" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        ;;
    -B*)
        COMPREPLY=($(compgen -P -B -W "$speeds" -- "${cur:2}"))
        ;;
    -*)
        COMPREPLY=($(compgen -W '-B -P -A -F -M -h -?' -- "$cur"))
        [[ ${COMPREPLY-} == -[BPAF] ]] && compopt -o nospace
        ;;
    *)
        _filedir -d # up to three directories, drives A:, B: and C:
        ;;
    esac
}

complete -F _kob kob
