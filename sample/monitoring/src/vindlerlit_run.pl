#!/usr/bin/perl
# The end-user performance analysis: reads an access log in W3C extended
# format whose fields include the end-user response time (r-time-taken,
# else time-taken) and writes, in a new directory "output<10 digits>"
# below the output root, an HTML view and four CSV reports of the times
# by URL and by domain, overall and per hour.
#
# While it runs it holds a lock on the status file; when it ends it
# leaves there "Succeed! <directory>" or its error report, and lets go.
use strict;
use warnings;
use Fcntl qw(:flock O_RDWR O_CREAT O_EXCL);
use File::Path qw(make_path);

my %opt;
while (@ARGV) {
    my $k = shift @ARGV;
    die "unexpected argument $k\n" unless $k =~ /^-(monitorRoot|errFile|logFile|output|perlBin)$/ && @ARGV;
    $opt{$1} = shift @ARGV;
}
defined $opt{$_} or die "missing -$_\n" for qw(errFile logFile output);

# The status file is made under a name of its own, locked, then put in
# place: a poll never finds it unlocked before the result is in it.
my $tmp = "$opt{errFile}.$$";
sysopen(my $status, $tmp, O_RDWR | O_CREAT | O_EXCL, 0600) or die "cannot create $tmp: $!\n";
flock($status, LOCK_EX) or die "cannot lock $tmp: $!\n";
rename($tmp, $opt{errFile}) or die "cannot place $opt{errFile}: $!\n";

my $result = eval { analyse() };
$result = "Analysis failed: $@" unless defined $result;
truncate($status, 0);
seek($status, 0, 0);
syswrite($status, $result);
flock($status, LOCK_UN);
close($status);
exit 0;

sub analyse {
    open(my $log, '<', $opt{logFile}) or die "cannot read the access log $opt{logFile}: $!\n";
    my (@fields, %url, %dom, %urlh, %domh, $lines);
    while (my $line = <$log>) {
        chomp $line;
        $line =~ s/\r$//;
        if ($line =~ /^#Fields:\s*(.*)$/) { @fields = split ' ', $1; next; }
        next if $line =~ /^#/ || $line eq '' || !@fields;
        my @v = split /\t| /, $line;
        my %r;
        @r{@fields} = @v;
        my $t = defined $r{'r-time-taken'} && $r{'r-time-taken'} ne '-' ? $r{'r-time-taken'} : $r{'time-taken'};
        next unless defined $t && $t =~ /^\d+(\.\d+)?$/;
        my $u = $r{'cs-uri-stem'} // $r{'cs-uri'} // '-';
        my $d = $r{'cs(Host)'} // $r{'x-os-name'} // '-';
        my $h = (($r{date} // '-') . ' ' . substr($r{time} // '--', 0, 2));
        add(\%url, $u, $t); add(\%dom, $d, $t);
        add(\%urlh, "$h\t$u", $t); add(\%domh, "$h\t$d", $t);
        ++$lines;
    }
    die "no end-user response times in $opt{logFile}\n" unless $lines;
    my $name = sprintf('output%010d', time);
    my $dir = "$opt{output}/$name";
    for (my $n = 1; -e $dir; ++$n) { $name = sprintf('output%010d', time + $n); $dir = "$opt{output}/$name"; }
    make_path($opt{output}) unless -d $opt{output};
    mkdir $dir or die "cannot make $dir: $!\n";
    csv("$dir/url.csv", 'url', \%url); csv("$dir/dom.csv", 'domain', \%dom);
    csv("$dir/url_time.csv", "hour\turl", \%urlh); csv("$dir/dom_time.csv", "hour\tdomain", \%domh);
    open(my $html, '>', "$dir/urlall.html") or die "cannot write $dir/urlall.html: $!\n";
    print $html "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>End-User Performance by URL</title></head>\n",
        "<body><h2>End-User Performance by URL</h2>\n<table border=\"1\">\n",
        "<tr><th>URL</th><th>Requests</th><th>Average</th><th>Minimum</th><th>Maximum</th></tr>\n";
    for my $k (sort keys %url) {
        my $s = $url{$k};
        printf $html "<tr><td>%s</td><td>%d</td><td>%.3f</td><td>%s</td><td>%s</td></tr>\n", esc($k), $s->[0],
            $s->[1] / $s->[0], $s->[2], $s->[3];
    }
    print $html "</table></body></html>\n";
    close $html;
    return "Succeed! $name";
}

sub add {
    my ($h, $k, $t) = @_;
    my $s = $h->{$k} //= [0, 0, $t, $t];
    $s->[0]++; $s->[1] += $t;
    $s->[2] = $t if $t < $s->[2];
    $s->[3] = $t if $t > $s->[3];
}

sub csv {
    my ($file, $head, $h) = @_;
    open(my $out, '>', $file) or die "cannot write $file: $!\n";
    (my $cols = $head) =~ s/\t/,/g;
    print $out "$cols,requests,average,minimum,maximum\n";
    for my $k (sort keys %$h) {
        my $s = $h->{$k};
        my @key = map { my $x = $_; $x =~ s/"/""/g; "\"$x\"" } split /\t/, $k;
        printf $out "%s,%d,%.3f,%s,%s\n", join(',', @key), $s->[0], $s->[1] / $s->[0], $s->[2], $s->[3];
    }
    close $out;
}

sub esc {
    my $s = shift;
    $s =~ s/&/&amp;/g; $s =~ s/</&lt;/g; $s =~ s/>/&gt;/g; $s =~ s/"/&quot;/g;
    return $s;
}
