# Drops the paragraph breaks scdoc writes where a man page has no paragraph (right after a
# heading, before a heading, doubled), which `mandoc -T lint` warns about, and moves one that
# closes an indented block after the block's end.
function macro(line) { return substr(line, 1, 1) == "." }
{
  if ($0 == ".P") {
    if (!(last ~ /^\.(TH|SH|RS|P$)/)) pending = 1
    next
  }
  if (pending) {
    pending = 0
    if ($0 == ".RE") {
      print
      last = $0
      pending = 1
      next
    }
    if (!($0 ~ /^\.SH/)) {
      print ".P"
    }
  }
  print
  if (macro($0) && !($0 ~ /^\.\\"/) && !($0 ~ /^\.(ie|el|ds|nh|ad)/)) last = $0
  else if (!macro($0)) last = "text"
}
