# fish completion for korvanta-templates: its commands, and the paths of the embedded store,
# which the tool itself lists.

# Prints the store paths under the directory of the word being typed; directories end in "/".
function __korvanta_templates_paths
    set -l program (commandline -opc)[1]
    set -l typed (commandline -ct)
    set -l directory /
    set -l prefix /
    if string match -q '*/*' -- $typed
        set prefix (string replace -r '[^/]*$' '' -- $typed)
        string match -q '/*' -- $prefix; or set prefix /$prefix
        set directory (string replace -r '(.)/$' '$1' -- $prefix)
    end
    $program ls $directory 2>/dev/null | while read -l kind size time name
        if test "$kind" = d
            echo $prefix$name/
        else
            echo $prefix$name
        end
    end
end

function __korvanta_templates_word_count
    count (commandline -opc)
end

complete -c korvanta-templates -f
set -l __first 'test (__korvanta_templates_word_count) -eq 1'
complete -c korvanta-templates -n $__first -a ls -d 'List a directory of the store'
complete -c korvanta-templates -n $__first -a cat -d "Print a member's text"
complete -c korvanta-templates -n $__first -a stat -d 'Describe one member'
complete -c korvanta-templates -n $__first -a tree -d 'List every member, then the totals'
complete -c korvanta-templates -n $__first -a render -d 'Render a member with data'
complete -c korvanta-templates -n $__first -a render-file -d 'Render template files from disk'
complete -c korvanta-templates -n $__first -s h -l help -d 'Print the usage'
complete -c korvanta-templates -n 'test (__korvanta_templates_word_count) -eq 2; and __fish_seen_subcommand_from ls cat stat render' \
    -a '(__korvanta_templates_paths)'
complete -c korvanta-templates -n '__fish_seen_subcommand_from render' -l data -r -F -d 'Data for the template'
complete -c korvanta-templates -n '__fish_seen_subcommand_from render' -l sample -d 'The sample data'
complete -c korvanta-templates -n '__fish_seen_subcommand_from render-file' -l data -r -F -d 'Data for the template'
complete -c korvanta-templates -n '__fish_seen_subcommand_from render-file' -l delims -x -d 'Action delimiters'
complete -c korvanta-templates -n '__fish_seen_subcommand_from render-file' -F
