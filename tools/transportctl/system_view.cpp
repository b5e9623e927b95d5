/*
 * Explains binder calls in flight from a set of process views, each listing its threads and their
 * stacks of waiting and serving frames. A waiting frame is paired with the thread that serves it
 * in the called process, and a wait without a partner counts as a call still looking for a pool
 * thread. One report groups the frames by call chain and then describes each process. The other
 * treats waiting threads as a graph, searches it for cycles, and then looks for starved pools and
 * slow replies among the waits not yet reported.
 */
#include "system_view.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace transportctl {
namespace {

// One thread of one process.
struct ThreadRef {
    // Both pointers borrow from the caller's vector of views, which must not change while a
    // ThreadRef is in use.
    const ProcessView* process;
    const ThreadView* thread;
};

std::string whoIs(const ThreadRef& t) {
    return "pid " + std::to_string(t.process->pid) + " (" + t.process->program + ") thread " +
           std::to_string(t.thread->tid);
}

// Whole milliseconds, rounded toward zero: 1999999 ns gives "1 ms".
std::string millis(int64_t ns) { return std::to_string(ns / 1000000) + " ms"; }

const ProcessView* processOf(const std::vector<ProcessView>& all, int pid) {
    for (const ProcessView& p : all) {
        if (p.pid == pid) return &p;
    }
    return nullptr;
}

// The thread of `callee` that serves the call `waiting` makes from `caller`, or none.
std::optional<ThreadRef> serverOf(const ProcessView* callee, const ProcessView& caller,
                                  const ThreadView& thread, const FrameView& waiting) {
    // A null callee is allowed, so the result of processOf can be passed in unchecked.
    if (callee == nullptr) return std::nullopt;
    for (const ThreadView& t : callee->threads) {
        // All frames are searched, not just the innermost, because the serving thread may have
        // gone on to make a call of its own.
        for (const FrameView& f : t.frames) {
            // The pid and token tie the serving frame to one particular calling thread, and the
            // chain must agree as well. Dropping the token would confuse two threads of the same
            // caller.
            if (f.serving && f.linkPid == caller.pid && f.linkToken == thread.token &&
                f.chain == waiting.chain) {
                return ThreadRef{callee, &t};
            }
        }
    }
    return std::nullopt;
}

// Calls into `callee` that no thread of it serves yet: they wait for a pool thread. The
// oldest wait's start, when there is one.
int unservedCalls(const std::vector<ProcessView>& all, const ProcessView& callee, int64_t* oldest) {
    int count = 0;
    for (const ProcessView& p : all) {
        for (const ThreadView& t : p.threads) {
            // Only the innermost frame is considered, and it must be a wait on this callee; a
            // thread contributes at most one call.
            if (t.frames.empty() || t.frames.back().serving || t.frames.back().peer != callee.pid) continue;
            if (serverOf(&callee, p, t, t.frames.back())) continue;
            // The first match sets *oldest whatever it held before, so the caller's initial 0 is
            // not mistaken for the earliest start. Starts of 700 and then 500 leave 500. Without a
            // match it is untouched.
            if (count++ == 0 || t.frames.back().since < *oldest) *oldest = t.frames.back().since;
        }
    }
    return count;
}

// A pool that was never started is not full, even with no thread to offer; doctorFindings reports
// that case separately.
bool poolFull(const ProcessView& p) { return p.poolStarted && p.poolBusy() >= p.poolCapacity(); }

std::string waitText(const ThreadRef& t, const FrameView& f) {
    std::string text = whoIs(t);
    // What it serves, if anything: the frame under its wait.
    const auto& frames = t.thread->frames;
    // The size test comes first because size() - 2 would wrap around on a shorter stack. `f` has
    // to be the thread's innermost frame for the one beneath it to be what the thread was serving.
    if (frames.size() >= 2 && frames[frames.size() - 2].serving) {
        const FrameView& s = frames[frames.size() - 2];
        text += ", serving " + shortMethod(s.descriptor, s.method) + " for pid " +
                std::to_string(s.peer) + ",";
    }
    return text + " waits " + millis(t.process->now - f.since) + " for pid " +
           std::to_string(f.peer) + " to answer " + shortMethod(f.descriptor, f.method) +
           " (chain " + f.chain + ")";
}

}  // namespace

std::string threadsReport(const std::vector<ProcessView>& processes) {
    struct Hop {
        ThreadRef where;
        const FrameView* frame;
    };
    // The map puts the chains in order of their names, and the hops point into `processes` rather
    // than copying frames.
    std::map<std::string, std::vector<Hop>> chains;
    for (const ProcessView& p : processes) {
        for (const ThreadView& t : p.threads) {
            for (const FrameView& f : t.frames) chains[f.chain].push_back(Hop{{&p, &t}, &f});
        }
    }
    std::string out;
    for (auto& [chain, hops] : chains) {
        // Hops are ordered by depth, and at equal depth the waiting side comes before the serving
        // side. A call thus stands directly before its server: wait 1, serve 1, wait 2, serve 2.
        std::sort(hops.begin(), hops.end(), [](const Hop& a, const Hop& b) {
            if (a.frame->depth != b.frame->depth) return a.frame->depth < b.frame->depth;
            return !a.frame->serving && b.frame->serving;
        });
        out += "chain " + chain + "\n";
        std::string indent = "  ";
        for (size_t i = 0; i < hops.size(); ++i) {
            const Hop& h = hops[i];
            const FrameView& f = *h.frame;
            const int64_t age = h.where.process->now - f.since;
            if (f.serving) {
                out += indent + whoIs(h.where) + (h.where.thread->pool ? " [pool]" : "") +
                       " serves " + shortMethod(f.descriptor, f.method) + " for pid " +
                       std::to_string(f.peer) + ", " + millis(age) + "\n";
            } else {
                out += indent + whoIs(h.where) + " waits for pid " + std::to_string(f.peer) +
                       ": " + shortMethod(f.descriptor, f.method) + ", " + millis(age) + "\n";
                // Relies on the sort above: a server, if there is one, is the next hop and has the
                // same depth. The last hop has no successor, so a wait there is shown as not
                // served.
                const bool served = i + 1 < hops.size() && hops[i + 1].frame->serving &&
                                    hops[i + 1].frame->depth == f.depth;
                if (!served) {
                    out += indent + "  (not served yet: waiting for a thread of pid " +
                           std::to_string(f.peer) + ")\n";
                }
            }
            indent += "  ";
        }
    }
    if (chains.empty()) out += "no call in flight\n";
    for (const ProcessView& p : processes) {
        out += "\npid " + std::to_string(p.pid) + " (" + p.program + "): pool " +
               (p.poolStarted ? "started" : "not started") + ", at most " +
               std::to_string(p.poolCapacity()) +
               ", " + std::to_string(p.poolThreads()) + " pool threads, " +
               std::to_string(p.poolBusy()) + " busy";
        int64_t oldest = 0;
        // `oldest` means something only when the number is not 0. It was taken from a caller's
        // frame but is subtracted from this process's `now`, so the views must share one clock.
        if (int queued = unservedCalls(processes, p, &oldest)) {
            out += ", " + std::to_string(queued) + " call(s) waiting for a pool thread (the oldest for " +
                   millis(p.now - oldest) + ")";
        }
        for (const std::string& name : p.published) out += "; publishes " + name;
        for (const auto& [name, pid] : p.reached) {
            // A pid of 0 marks a name whose process is shown as gone.
            out += "; reaches " + name + (pid ? " (pid " + std::to_string(pid) + ")" : " (gone)");
        }
        if (!p.sessions.empty()) {
            out += "; sessions with";
            for (const auto& [pid, uid] : p.sessions) {
                out += " pid " + std::to_string(pid) + " (uid " + std::to_string(uid) + "),";
            }
            // Removes the comma after the last session; the list is not empty here, so there is
            // one to remove.
            out.pop_back();
        }
        out += "\n";
        for (const ThreadView& t : p.threads) {
            out += "  thread " + std::to_string(t.tid) + (t.pool ? " [pool]" : "");
            if (t.frames.empty()) out += " idle";
            for (const FrameView& f : t.frames) {
                out += std::string(f.serving ? " serving " : " waiting for ") +
                       shortMethod(f.descriptor, f.method) +
                       (f.serving ? " for pid " : " from pid ") + std::to_string(f.peer) +
                       " (chain " + f.chain + ");";
            }
            // Each frame ends in ';', and the last one is removed. An idle thread has none, and
            // without this test its text would lose a letter.
            if (!t.frames.empty()) out.pop_back();
            out += "\n";
        }
        for (const auto& [descriptor, local, proxies] : p.objects) {
            out += "  objects " + descriptor + ": " + std::to_string(local) + " local, " +
                   std::to_string(proxies) + " proxies\n";
        }
    }
    return out;
}

std::vector<Finding> doctorFindings(const std::vector<ProcessView>& processes, int64_t thresholdNs) {
    std::vector<Finding> findings;
    // Threads whose innermost call waits for a reply, and whom each waits on.
    std::vector<ThreadRef> waiters;
    // Maps a thread's address to its index in `waiters`. A thread missing from it is idle or has a
    // serving frame innermost, so it is not waiting for a reply.
    std::map<const ThreadView*, size_t> indexOf;
    for (const ProcessView& p : processes) {
        for (const ThreadView& t : p.threads) {
            if (!t.frames.empty() && !t.frames.back().serving) {
                indexOf[&t] = waiters.size();
                waiters.push_back({&p, &t});
            }
        }
    }
    // An edge from i to j says that waiter i depends on a thread that is itself waiter j.
    // `reported` collects the waiters already named, so that the later stages skip them.
    std::vector<std::vector<size_t>> edges(waiters.size());
    std::set<size_t> reported;
    // Unserved waits per callee, for starvation and pools never started.
    std::map<const ProcessView*, std::vector<size_t>> unserved;
    for (size_t i = 0; i < waiters.size(); ++i) {
        const ThreadRef& w = waiters[i];
        const FrameView& f = w.thread->frames.back();
        const ProcessView* callee = processOf(processes, f.peer);
        // A served call depends on its serving thread, which adds an edge only if that thread
        // waits in turn; if it is running, the path ends here.
        if (auto server = serverOf(callee, *w.process, *w.thread, f)) {
            auto it = indexOf.find(server->thread);
            if (it != indexOf.end()) edges[i].push_back(it->second);
        } else if (callee) {
            unserved[callee].push_back(i);
            // With a full pool the call needs one of the busy threads to come free, so the pool
            // threads that are waiting themselves become edges. With room in the pool there is
            // nothing to depend on.
            if (poolFull(*callee)) {
                for (const ThreadView& t : callee->threads) {
                    auto it = indexOf.find(&t);
                    if (t.pool && it != indexOf.end()) edges[i].push_back(it->second);
                }
            }
        }
    }
    // Cycles, each named once.
    std::vector<int> state(waiters.size(), 0);  // 0 new, 1 on the path, 2 done
    std::vector<size_t> path;
    // Depth-first search. Meeting a waiter that is still on the path closes a cycle, made of the
    // path from that waiter to its end. With the path 0, 2, 5 and an edge from 5 to 2, the cycle
    // is 2 and 5, and the text says 2 threads.
    std::function<void(size_t)> visit = [&](size_t v) {
        state[v] = 1;
        path.push_back(v);
        for (size_t next : edges[v]) {
            if (state[next] == 1) {
                auto from = std::find(path.begin(), path.end(), next);
                std::string text = "deadlock: " + std::to_string(path.end() - from) +
                                   " threads wait on each other in a cycle:";
                for (auto it = from; it != path.end(); ++it) {
                    const ThreadRef& w = waiters[*it];
                    const FrameView& f = w.thread->frames.back();
                    const ProcessView* callee = processOf(processes, f.peer);
                    text += "\n  " + waitText(w, f);
                    // `callee` cannot be null here: each waiter in the cycle has an outgoing edge,
                    // and edges are added only when the called process was found. For an unserved
                    // call they also require a full pool, which the text relies on.
                    if (!serverOf(callee, *w.process, *w.thread, f)) {
                        text += ", which no thread of pid " + std::to_string(f.peer) +
                                " serves: all " + std::to_string(callee->poolBusy()) +
                                " of its pool threads are busy";
                    }
                    reported.insert(*it);
                }
                findings.push_back({Finding::kDeadlock, text});
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        // Taking the waiter off the path and marking it done keeps a later search from seeing it
        // as part of a cycle through its own path.
        path.pop_back();
        state[v] = 2;
    };
    // The graph may fall into separate pieces, so a search starts from every waiter not yet
    // visited.
    for (size_t i = 0; i < waiters.size(); ++i) {
        if (state[i] == 0) visit(i);
    }
    for (const auto& [callee, waits] : unserved) {
        std::vector<size_t> slow;
        for (size_t i : waits) {
            const ThreadRef& w = waiters[i];
            if (reported.count(i)) continue;
            // If the pool was never started, a call counts however short its wait. Otherwise the
            // wait must exceed the threshold; one exactly equal to it does not.
            if (!callee->poolStarted || w.process->now - w.thread->frames.back().since > thresholdNs) {
                slow.push_back(i);
            }
        }
        if (slow.empty()) continue;
        std::string text;
        Finding::Kind kind;
        const std::string name = "pid " + std::to_string(callee->pid) + " (" + callee->program + ")";
        if (!callee->poolStarted) {
            kind = Finding::kPoolNeverStarted;
            text = "pool never started: " + name + " has " + std::to_string(slow.size()) +
                   " call(s) waiting but never started its binder thread pool:";
        } else if (poolFull(*callee)) {
            kind = Finding::kStarvation;
            text = "starvation: " + name + " has all " + std::to_string(callee->poolBusy()) + " of " +
                   std::to_string(callee->poolCapacity()) + " pool threads busy";
            for (const ThreadView& t : callee->threads) {
                if (!t.pool || t.frames.empty()) continue;
                // The first frame is the outermost, so the text names the call that occupies the
                // pool thread, even if the thread is now waiting on a nested one.
                const FrameView& s = t.frames.front();
                text += "; thread " + std::to_string(t.tid) + " serves " +
                        shortMethod(s.descriptor, s.method) + " for pid " + std::to_string(s.peer) +
                        " since " + millis(callee->now - s.since);
            }
            text += "; " + std::to_string(slow.size()) + " call(s) wait for a pool thread:";
        } else {
            continue;  // a thread is on its way; a long wait is named below
        }
        for (size_t i : slow) {
            text += "\n  " + waitText(waiters[i], waiters[i].thread->frames.back());
            reported.insert(i);
        }
        findings.push_back({kind, text});
    }
    for (size_t i = 0; i < waiters.size(); ++i) {
        const ThreadRef& w = waiters[i];
        const FrameView& f = w.thread->frames.back();
        // What is left are long waits outside the findings above: calls being served, calls to a
        // pool that still has room, and calls to a pid without a view.
        if (reported.count(i) || w.process->now - f.since <= thresholdNs) continue;
        std::string text = "slow reply: " + waitText(w, f);
        // The serving thread is added only if one is found; otherwise the finding describes the
        // wait alone.
        if (auto server = serverOf(processOf(processes, f.peer), *w.process, *w.thread, f)) {
            text += ", served by " + whoIs(*server);
        }
        findings.push_back({Finding::kSlowReply, text});
    }
    return findings;
}

}  // namespace transportctl
