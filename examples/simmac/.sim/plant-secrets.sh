#!/usr/bin/env bash
# Plants test secrets into a copy of the simulated Mac, for the secret scan to find:
#   plant-secrets.sh COPY
# Every value is put together here from a vendor prefix split in two and a digest of a fixed
# seed, so that no token-shaped text sits in the repository, yet each run plants the same
# values. Prints one "name value" line per planted value, for tests that check where the values
# must never show up.
set -euo pipefail
root=${1:?usage: plant-secrets.sh COPY}
home="$root/Users/ann"

# The first $2 characters of a digest of the seed $1 (lower-case hexadecimal; upper-case with $3).
piece() {
  local p
  p=$( (printf 'corvane sample %s' "$1" | sha256sum; printf 'corvane sample %s again' "$1" | sha256sum) |
    tr -d ' \n-')
  p=${p:0:$2}
  if [[ ${3:-} == upper ]]; then p=${p^^}; fi
  printf '%s' "$p"
}

gh_token="gh""p_$(piece gh-classic 36)"
gh_fine="github""_pat_$(piece gh-fine 40)"
gh_oauth="gh""o_$(piece gh-oauth 36)"
aws_id="AK""IA$(piece aws-id 16 upper)"
aws_secret="$(piece aws-secret 40)"
api_key="s""k-$(piece api 48)"
slack="xo""xb-$(piece slack 24)"
npm="np""m_$(piece npm 36)"
netrc_password="$(piece netrc 20)"

put() {
  mkdir -p "$(dirname "$home/$1")"
  cat >"$home/$1"
  chmod "${2:-644}" "$home/$1"
}

put .zsh_history 600 <<EOF
cd ~/code/app
git pull
export GITHUB_TOKEN=$gh_token
make test
EOF

put code/app/.env 600 <<EOF
DATABASE_URL=postgres://localhost/app
AWS_ACCESS_KEY_ID=$aws_id
OPENAI_API_KEY=$api_key
EOF

put Downloads/slack-export.txt <<EOF
Workspace export for the support channel.
bot token: $slack
EOF

put .claude/projects/app/session.jsonl <<EOF
{"role":"user","content":"why does the deploy fail?"}
{"role":"tool","content":"GH_TOKEN=$gh_fine ./deploy.sh"}
EOF

put .config/gh/hosts.yml 600 <<EOF
github.com:
    user: ann
    oauth_token: $gh_oauth
    git_protocol: https
EOF

put .aws/credentials 600 <<EOF
[default]
aws_access_key_id = $aws_id
aws_secret_access_key = $aws_secret
EOF

put .npmrc <<EOF
//registry.npmjs.org/:_authToken=$npm
EOF

put .netrc 600 <<EOF
machine api.example.com login ann password $netrc_password
EOF

for name in gh_token gh_fine gh_oauth aws_id aws_secret api_key slack npm netrc_password; do
  printf '%s %s\n' "$name" "${!name}"
done
