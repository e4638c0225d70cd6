# fish completion for zodider: the schemes, then their commands.

function __zodider_word_count
    count (commandline -opc)
end

complete -c zodider -f
complete -c zodider -n 'test (__zodider_word_count) -eq 1' -a xsemver -d 'Extended semantic versions'
complete -c zodider -n 'test (__zodider_word_count) -eq 1' -a maven -d "Maven versions in Maven's order"
complete -c zodider -n 'test (__zodider_word_count) -eq 1' -s h -l help -d 'Print the usage'
set -l __zodider_command 'test (__zodider_word_count) -eq 2'
complete -c zodider -n $__zodider_command -a compare -d 'Compare two versions, or pairs from standard input'
complete -c zodider -n $__zodider_command -a sort -d 'Sort the versions read from standard input'
complete -c zodider -n $__zodider_command -a normalize -d 'Print the normalized form of each version'
complete -c zodider -n $__zodider_command -a check -d 'Check versions against a constraint'
set -l __zodider_xsemver "$__zodider_command; and __fish_seen_subcommand_from xsemver"
complete -c zodider -n $__zodider_xsemver -a next-patch -d 'Print the next patch version'
complete -c zodider -n $__zodider_xsemver -a set-prerelease -d 'Print the version with another pre-release'
complete -c zodider -n $__zodider_xsemver -a set-metadata -d 'Print the version with other build metadata'
