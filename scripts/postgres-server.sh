#!/usr/bin/env bash
# A PostgreSQL server of its own for a test or a benchmark: a cluster in a folder of the
# caller's, started and stopped by whoever needs it, removed with the folder.
#
#   scripts/postgres-server.sh start FOLDER [--tcp]
#   scripts/postgres-server.sh stop FOLDER
#
# start makes the cluster when FOLDER holds none yet, starts it and prints, as its last
# line, the URI a program reaches it by. It listens on a Unix socket in FOLDER/socket,
# where the user postgres needs no password. With --tcp it listens on 127.0.0.1 as well,
# on a free port it finds, for programs that have no Unix sockets (the Windows programs
# under Wine); the URI then names that address and an account a station of a line would
# have: the user korvane, with a password, owning the database journal. A cluster keeps
# its port for its later starts. As root the server runs as the user postgres, as the
# server insists. Exits 3 when no PostgreSQL server is installed.
set -euo pipefail
usage() {
    echo "usage: $0 start FOLDER [--tcp] | stop FOLDER" >&2
    exit 2
}
[ $# -ge 2 ] || usage
command=$1 folder=$2 tcp=${3:-}
case "$command:$tcp" in start: | start:--tcp | stop:) ;; *) usage ;; esac

bin=$(find /usr/lib/postgresql -path '*/bin/initdb' 2>/dev/null | sort -V | tail -n 1 || true)
bin=${bin%/initdb}
[ -n "$bin" ] || { echo "no PostgreSQL server is installed (Debian package postgresql)" >&2; exit 3; }

# A password with characters a URI must escape, so that the programs' decoding is tried too.
password='line@7 key'
password_in_uri='line%407%20key'

as_server() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
# sql STATEMENT: run as the superuser, through the socket.
sql() {
    psql -X -q -v ON_ERROR_STOP=1 -h "$folder/socket" -p "$(cat "$folder/port")" -U postgres \
        -d postgres -c "$1" >/dev/null
}
# started PORT: the server up on PORT, or 1 (with the reason in the log).
started() {
    local listen="''"
    [ -z "$tcp" ] || listen=127.0.0.1
    as_server "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w \
        -o "-k '$folder/socket' -p $1 -c listen_addresses=$listen -c fsync=off" start >/dev/null
}

if [ "$command" = stop ]; then
    [ -d "$folder/data" ] || exit 0
    as_server "$bin/pg_ctl" -D "$folder/data" -m fast -w stop >/dev/null 2>&1
    exit
fi

made=
if [ ! -d "$folder/data" ]; then
    mkdir -p "$folder/socket"
    chmod 777 "$folder"
    [ "$(id -u)" -ne 0 ] || chown -R postgres "$folder"
    # Trust through the socket; a password over TCP, as a line's server would ask.
    if ! as_server "$bin/initdb" -D "$folder/data" -U postgres --auth-local=trust \
        --auth-host=scram-sha-256 --no-sync >"$folder/initdb.log" 2>&1; then
        echo "initdb failed; see $folder/initdb.log" >&2
        exit 1
    fi
    made=yes
fi

not_started() {
    echo "the server did not start; see $folder/server.log" >&2
    exit 1
}
if [ -f "$folder/port" ]; then
    started "$(cat "$folder/port")" || not_started
elif [ -z "$tcp" ]; then
    echo 5432 >"$folder/port"
    started 5432 || not_started
else
    # Another program may take a port between a look and the bind: the server's own
    # bind decides, and a taken port means another try.
    for _ in $(seq 20); do
        port=$((20000 + RANDOM % 40000))
        if started "$port"; then
            echo "$port" >"$folder/port"
            break
        fi
        grep -q 'could not bind\|Address already in use' "$folder/server.log" || break
    done
    [ -f "$folder/port" ] || not_started
fi

port=$(cat "$folder/port")
if [ -z "$tcp" ]; then
    echo "postgresql://postgres@/postgres?host=$folder/socket"
    exit
fi
if [ -n "$made" ]; then
    sql "CREATE ROLE korvane LOGIN PASSWORD '$password'"
    sql "CREATE DATABASE journal OWNER korvane"
fi
echo "postgresql://korvane:$password_in_uri@127.0.0.1:$port/journal"
