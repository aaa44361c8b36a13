#include "entropy_words.h"

#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>

namespace qv::smc {
namespace {

// One page: the count of words left, then the words. Words are taken from
// the end, so the count alone says which are fresh.
struct Page {
  uint32_t left;
  uint32_t words[1023];
};
static_assert(sizeof(Page) == 4096, "one page");

// A copy of the page in a forked child would hand out the very words the
// parent hands out next. Two guards: the kernel wipes the page in the child
// (so `left` reads 0 there), and the fork handler sets `left` to 0 (for
// systems that accept the advice without acting on it, such as user-mode
// emulators). Without a page that can be wiped on fork, nothing is buffered.
class WordPage {
 public:
  WordPage() {
#ifdef MADV_WIPEONFORK
    void *p = mmap(nullptr, sizeof(Page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) return;
    if (madvise(p, sizeof(Page), MADV_WIPEONFORK) != 0 ||
        pthread_atfork(&LockForFork, &UnlockAfterFork, &EmptyInChild) != 0) {
      munmap(p, sizeof(Page));
      return;
    }
    page_ = static_cast<Page *>(p);
#endif
  }

  bool Next(uint32_t *word) {
    if (page_ == nullptr) return Direct(word);
    pthread_mutex_lock(&lock_);
    bool ok = page_->left > 0 || Refill();
    if (ok) {
      uint32_t &w = page_->words[--page_->left];
      *word = w;
      w = 0;  // served once; nothing of a past seed stays in memory
    }
    pthread_mutex_unlock(&lock_);
    return ok;
  }

 private:
  static bool Direct(uint32_t *word) {
    return getrandom(word, sizeof *word, 0) == static_cast<ssize_t>(sizeof *word);
  }

  // Fills as many whole words as one call gives (a signal may cut a large
  // request short); false when it gives none.
  bool Refill() {
    const ssize_t got = getrandom(page_->words, sizeof page_->words, 0);
    if (got < static_cast<ssize_t>(sizeof(uint32_t))) {
      explicit_bzero(page_->words, sizeof page_->words);
      return false;
    }
    page_->left = static_cast<uint32_t>(got / sizeof(uint32_t));
    return true;
  }

  static void LockForFork();
  static void UnlockAfterFork();
  static void EmptyInChild();

  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  Page *page_ = nullptr;
};

// Never destroyed: a thread may still ask while the process ends.
WordPage &Words() {
  static WordPage *const words = new WordPage;
  return *words;
}

// Made when the library loads, before any thread can fork: a child forked
// while another thread was still making it would wait for it forever.
[[maybe_unused]] WordPage &g_made_at_load = Words();

// The lock is held across fork, so the child never inherits it taken.
void WordPage::LockForFork() { pthread_mutex_lock(&Words().lock_); }
void WordPage::UnlockAfterFork() { pthread_mutex_unlock(&Words().lock_); }
void WordPage::EmptyInChild() {
  WordPage &w = Words();
  explicit_bzero(w.page_, sizeof(Page));
  pthread_mutex_unlock(&w.lock_);
}

}  // namespace

bool NextEntropyWord(uint32_t *word) { return Words().Next(word); }

}  // namespace qv::smc
