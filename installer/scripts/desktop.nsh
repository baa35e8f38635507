# The installer's checks before the desktop program goes into ${PREFIX} (scripts/install.sh): the folder,
# or its nearest existing part, must be writable, and a lumetra_T still running from it is ended so that
# its files can be replaced.
dirguard::Load
Pop "loaded"
dirguard::Check "${PREFIX}"
Pop "0"
dirguard::TerminateProcessWithoutPrompt "${PREFIX}/lumetra_T"
Pop
