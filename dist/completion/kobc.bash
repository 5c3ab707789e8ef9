# bash completion for kobc, the client of the kob file server.
# Installed as share/bash-completion/completions/kobc, where
# bash-completion finds it by the command's name.

_kobc()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --line)
            [[ $cur == /* ]] && _filedir
            [[ $cur == /* ]] || COMPREPLY=($(compgen -W 'tcp:' -- "$cur"))
            compopt -o nospace
            return
            ;;
        --speed)
            COMPREPLY=($(compgen -W '75 150 300 600 1200 2400 4800 9600 19200 38400 76800' -- "$cur"))
            return
            ;;
        --flow)
            COMPREPLY=($(compgen -W 'rts none' -- "$cur"))
            return
            ;;
        --timeout)
            return
            ;;
    esac
    $split && return

    # The command: the first word that is no option.
    local i command=
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} != -* ]] && { command=${words[i]}; break; }
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--line= --speed= --flow= --timeout= --quiet -q --help --version' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    case $command in
        '')
            COMPREPLY=($(compgen -W 'ls get put rm mv attr touch df cd' -- "$cur"))
            ;;
        put | get)
            _filedir # the local file; the drive's names are the server's
            ;;
        attr)
            COMPREPLY=($(compgen -W '+r -r +h -h +s -s +a -a' -- "$cur"))
            ;;
        df | cd | ls)
            COMPREPLY=($(compgen -W 'A: B: C:' -- "$cur"))
            compopt -o nospace
            ;;
    esac
} &&
    complete -F _kobc kobc
