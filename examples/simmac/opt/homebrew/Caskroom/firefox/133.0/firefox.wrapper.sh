# cask stand-in
