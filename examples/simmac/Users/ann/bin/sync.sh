#!/bin/sh
rsync -a ~/Documents/Sync/ backup:sync/
