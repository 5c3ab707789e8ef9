# bash completion for kob, the serial-line file server for a pocket computer.
# Installed as share/bash-completion/completions/kob, where bash-completion
# finds it by the command's name.

_kob()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --line)
            COMPREPLY=($(compgen -W 'pty tcp: connect:' -- "$cur"))
            [[ $cur == /* ]] && _filedir
            compopt -o nospace
            return
            ;;
        --mount)
            [[ $cur == ?:* ]] && { local letter=${cur:0:2}; cur=${cur:2}; _filedir -d; COMPREPLY=("${COMPREPLY[@]/#/$letter}"); }
            return
            ;;
        --flow)
            COMPREPLY=($(compgen -W 'rts none' -- "$cur"))
            return
            ;;
        --console)
            COMPREPLY=($(compgen -W 'locale cp932 none' -- "$cur"))
            return
            ;;
        --read-only)
            COMPREPLY=($(compgen -W 'A B C AB AC BC ABC' -- "$cur"))
            return
            ;;
        --send | --send-binary)
            _filedir
            return
            ;;
        --send-pace)
            return
            ;;
    esac
    $split && return

    case $cur in
        --*)
            COMPREPLY=($(compgen -W '--line= --mount= --flow= --unconfined --confine --read-only= --dot-files
                --console= --log --send= --send-binary= --send-pace= --send-only --help --version' -- "$cur"))
            [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
            ;;
        -B*)
            COMPREPLY=($(compgen -P -B -W '75 150 300 600 1200 2400 4800 9600 19200 38400 76800' -- "${cur:2}"))
            ;;
        -*)
            COMPREPLY=($(compgen -W '-B -P -A -F -M -h -?' -- "$cur"))
            [[ ${COMPREPLY-} == -[BPAF] ]] && compopt -o nospace
            ;;
        *)
            _filedir -d # up to three directories, drives A:, B: and C:
            ;;
    esac
} &&
    complete -F _kob kob
