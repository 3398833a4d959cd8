// TextRecognition: the reading thread and the hand-back of its outcome.
#include "overlay/TextRecognition.h"

#include <QMetaObject>
#include <QPointer>

#include <utility>

TextRecognition::TextRecognition(std::unique_ptr<Ocr::TextReader> reader, QImage image, double density,
                                 QObject* context, Done done)
    : thread([reader = std::move(reader), image = std::move(image), density, stop = stopFlag, context,
              done = std::move(done)]() mutable {
          Ocr::Outcome outcome = Ocr::recognize(*reader, image, density, *stop);
          // Queued to the context's thread; dropped there when the context is gone. The context
          // outlives this thread: the owner of both destroys this object (which joins) first.
          QMetaObject::invokeMethod(
              context,
              [done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); },
              Qt::QueuedConnection);
      })
{
}

TextRecognition::~TextRecognition()
{
    stop();
    if (thread.joinable())
        thread.join();
}

RecognitionState::~RecognitionState()
{
    current.reset();
    stopping.clear();
    delete panel.data();
}
