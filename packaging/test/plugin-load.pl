#!/usr/bin/perl
# frps's server-plugin calls under load, made as frps makes them, until the
# file STOP exists: each session keeps one connection alive and calls Login,
# NewProxy, Ping and CloseProxy in turn (POST /plugin?op=...&version=0.1.0
# with Go's headers and frps's bodies); half of them pause 200 ms between
# calls, so that their connections sit idle as frps's mostly do. Like Go's
# HTTP client, a session sends a call again only when it never wrote it (a
# kept-alive connection found closed before writing is replaced); a call
# whose connection is refused, or closes after the request was written and
# before the whole answer, or whose answer is not 200 (or refuses a Login or
# Ping), fails. Prints each failure and a count per session; status 1 when
# any call failed. Needs nothing beyond perl-base.
# Usage: plugin-load.pl HOST PORT CLIENT_ID CLIENT_KEY STOP [SESSIONS]
use strict;
use warnings;
use IO::Select;
use IO::Socket::INET;

my ($host, $port, $id, $key, $stop, $sessions) = @ARGV;
die "usage: $0 HOST PORT CLIENT_ID CLIENT_KEY STOP [SESSIONS]\n" unless defined $stop;
$sessions ||= 4;
$| = 1;

sub session {
    my ($n) = @_;
    my $pause = $n % 2 ? 0.2 : 0;
    my $user = qq({"user":"$id","metas":{"client_id":"$id","client_key":"$key"},"run_id":"run$n"});
    my $proxy = "$id.load$n";
    my @calls = (
        ['Login', qq({"version":"0.1.0","op":"Login","content":{"version":"0.70.0","hostname":"vm","os":"linux",)
            . qq("arch":"amd64","user":"$id","privilege_key":"ed9ab521177349a4c97ffd3cfb34ba11",)
            . qq("timestamp":1797356459,"metas":{"client_id":"$id","client_key":"$key"},"client_spec":{},)
            . qq("pool_count":1,"client_address":"127.0.0.1:3676$n"}})],
        ['NewProxy', qq({"version":"0.1.0","op":"NewProxy","content":{"user":$user,"proxy_name":"$proxy",)
            . qq("proxy_type":"stcp","sk":"sk"}})],
        ['Ping', qq({"version":"0.1.0","op":"Ping","content":{"user":$user}})],
        ['CloseProxy', qq({"version":"0.1.0","op":"CloseProxy","content":{"user":$user,"proxy_name":"$proxy"}})],
    );
    local $SIG{PIPE} = 'IGNORE';
    my ($sock, $answered, $failed, $reconnects) = (undef, 0, 0, 0);
    my $fail = sub {
        my ($i, $op, $why) = @_;
        $failed++;
        print "FAILED session $n call $i $op: $why\n";
        close $sock if $sock;
        undef $sock;
    };
    for (my $i = 0; !-e $stop; $i++) {
        my ($op, $body) = @{$calls[$i % 4]};
        # Go's read loop notices a close of an idle connection and drops it.
        if ($sock && IO::Select->new($sock)->can_read(0)) {
            close $sock;
            undef $sock;
            $reconnects++;
        }
        if (!$sock) {
            $sock = IO::Socket::INET->new(PeerAddr => $host, PeerPort => $port, Proto => 'tcp');
            if (!$sock) {
                $fail->($i, $op, "connect: $!");
                select(undef, undef, undef, 0.05);
                next;
            }
        }
        my $request = "POST /plugin?op=$op&version=0.1.0 HTTP/1.1\r\nHost: $host:$port\r\n"
            . "User-Agent: Go-http-client/1.1\r\nContent-Length: " . length($body) . "\r\n"
            . "Content-Type: application/json\r\n"
            . sprintf("X-Frp-Reqid: %08x%08x\r\n", int(rand(2**32)), int(rand(2**32)))
            . "Accept-Encoding: gzip\r\n\r\n$body";
        my $off = 0;
        while ($off < length $request) {
            my $w = syswrite($sock, $request, length($request) - $off, $off);
            last unless defined $w;
            $off += $w;
        }
        if ($off < length $request) {
            $fail->($i, $op, "write: $!");
            next;
        }
        my $buf = '';
        my ($head, $why);
        my $select = IO::Select->new($sock);
        my $fill = sub {
            unless ($select->can_read(60)) { $why = 'no answer within 60 s'; return 0; }
            my $r = sysread($sock, $buf, 65536, length $buf);
            return 1 if $r;
            $why = defined $r ? 'connection closed after the request was written, before its answer'
                : "read after the request was written: $!";
            return 0;
        };
        my $ok = 1;
        while ($buf !~ /\r\n\r\n/) { $ok = $fill->() or last; }
        if (!$ok) { $fail->($i, $op, $why); next; }
        ($head, $buf) = split /\r\n\r\n/, $buf, 2;
        my ($status) = $head =~ m{^HTTP/1\.[01] (\d{3})};
        my ($length) = $head =~ /^Content-Length:\s*(\d+)/mi;
        $length //= 0;
        while (length($buf) < $length) { $ok = $fill->() or last; }
        if (!$ok) { $fail->($i, $op, $why); next; }
        my $answer = substr($buf, 0, $length);
        $answer =~ s/\s+\z//;
        if (($status // 0) != 200) {
            $fail->($i, $op, "status " . ($status // '?') . ": $answer");
            next;
        }
        if (($op eq 'Login' || $op eq 'Ping') && $answer !~ /"reject":false/) {
            $fail->($i, $op, "refused: $answer");
            next;
        }
        $answered++;
        if ($head =~ /^Connection:\s*close/mi) {
            close $sock;
            undef $sock;
            $reconnects++;
        }
        select(undef, undef, undef, $pause) if $pause;  # perl-base has no Time::HiRes
    }
    print "session $n: $answered answered, $failed failed, $reconnects connections ended by the server\n";
    return $failed ? 1 : 0;
}

my @children;
for my $n (0 .. $sessions - 1) {
    my $pid = fork();
    die "fork: $!\n" unless defined $pid;
    exit session($n) if $pid == 0;
    push @children, $pid;
}
my $status = 0;
for my $pid (@children) {
    waitpid($pid, 0);
    $status = 1 if $? != 0;
}
exit $status;
