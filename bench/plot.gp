# The request comparison's plots, from vela_compare --data (and vela_win_compare --data):
#   gnuplot -e "data='requests.dat'; wine='wine.dat'; outdir='.'" bench/plot.gp
# requests.png: p50 round trip against data size, each client alone in its process with a fresh
#               echo server (mode fresh);
# ratio.png:    Execute/lean p50 against data size, both ways of serving, with the quartiles over
#               the rounds as error bars (and Execute/raw under Wine, when `wine` names its data).
if (!exists("data")) data = 'requests.dat'
if (!exists("outdir")) outdir = '.'
rows(mode, kind) = sprintf("< awk '$1 == \"%s\" && $3 == \"%s\"' '%s'", mode, kind, data)

set terminal pngcairo size 900,600 noenhanced font ",11"
set logscale x 2
set grid
set key top left
set xlabel "data bytes per request"
set xtics ("64 B" 64, "1 KiB" 1024, "64 KiB" 65536, "256 KiB" 262144, "1 MiB" 1048576, \
           "4 MiB" 4194304)

set output outdir . '/requests.png'
set title "Request round trip (p50, medians over rounds, a fresh echo server per client)"
set ylabel "round trip, microseconds"
set logscale y
plot rows("fresh", "lean") using 2:4 with linespoints lw 2 title "lean raw client", \
     rows("fresh", "lean-default") using 2:4 with linespoints lw 2 dt 2 \
         title "lean raw client, default send buffer", \
     rows("fresh", "execute") using 2:4 with linespoints lw 2 title "Execute", \
     rows("fresh", "zmq") using 2:4 with linespoints lw 2 title "ZeroMQ REQ/REP"

set output outdir . '/ratio.png'
set title "Execute / lean raw client, p50 (median over rounds; bars: quartiles)"
set ylabel "Execute p50 / lean p50"
unset logscale y
set yrange [0.5:*]
set arrow 1 from graph 0, first 1.15 to graph 1, first 1.15 nohead dt 3 lc rgb "gray40"
set label 1 "1.15" at graph 0.01, first 1.17 textcolor rgb "gray40"
if (exists("wine")) {
  plot rows("fresh", "execute") using 2:8:9:10 with yerrorlines lw 2 \
           title "fresh echo server per client", \
       rows("shared", "execute") using 2:8:9:10 with yerrorlines lw 2 \
           title "one echo server, clients alternated", \
       sprintf("< awk '$1 == \"fresh\"' '%s'", wine) using 2:5:6:7 with yerrorlines lw 2 dt 2 \
           title "Windows DLL under Wine (Execute/raw), fresh server", \
       sprintf("< awk '$1 == \"shared\"' '%s'", wine) using 2:5:6:7 with yerrorlines lw 2 dt 2 \
           title "Windows DLL under Wine (Execute/raw), one server", \
       1 with lines lc rgb "black" notitle
} else {
  plot rows("fresh", "execute") using 2:8:9:10 with yerrorlines lw 2 \
           title "fresh echo server per client", \
       rows("shared", "execute") using 2:8:9:10 with yerrorlines lw 2 \
           title "one echo server, clients alternated", \
       1 with lines lc rgb "black" notitle
}
